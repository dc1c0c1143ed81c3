/*
 * Turns SIGTERM, SIGINT and SIGHUP into readable events. Take blocks them and opens a signalfd for
 * them plus an eventfd for waking. Wait polls both descriptors, and Wake writes to the eventfd
 * from another thread. Take must come before Wait; Wake before Take does nothing.
 */
#include "platform/termination_signals.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

TerminationSignals::~TerminationSignals() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool TerminationSignals::Take(std::string* err) {
  // A second Take keeps the descriptors already made.
  if (signal_fd_ >= 0) return true;
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = TerminationSet();
  // The signals are blocked first so that they stay pending for the signalfd instead of running
  // their default action.
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) {
    if (err) *err = std::string("pthread_sigmask: ") + strerror(rc);
    return false;
  }
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    if (err) *err = std::string("signalfd: ") + strerror(errno);
    return false;
  }
  return true;
}

int TerminationSignals::Wait(int timeout_ms) {
  if (signal_fd_ < 0 || wake_fd_ < 0) return -1;
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int r;
  do {
    r = poll(fds, 2, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  // A signal wins over a pending wake. The wake count then stays set, so the next Wait returns 0
  // at once.
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    if (read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      return static_cast<int>(info.ssi_signo);
    }
  }
  // Reading the eventfd resets its counter, so several Wake calls give only one return of 0.
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    (void)!read(wake_fd_, &count, sizeof(count));
  }
  return 0;
}

void TerminationSignals::Wake() {
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof(one));
}

const char* TerminationSignalName(int signo) {
  switch (signo) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace platform

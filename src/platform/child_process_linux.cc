/*
 * Runs a child program on Linux and waits for it. Start hands argv and the stream routing to
 * SpawnProgram and keeps the pid. Wait reaps the child with waitpid and caches its exit code. Kill
 * sends SIGKILL, and the destructor combines both so no zombie stays.
 */
#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process_spawn.h"

namespace platform {
namespace {

// Example: exit 255 gives -1 through the signed char cast; a child ended by SIGTERM (15) gives
// 143.
int ExitCodeOf(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return static_cast<signed char>(WEXITSTATUS(status));
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // A monotonic clock, so a change of the wall clock does not move the deadline.
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (running()) {
    Kill();
    int code;
    Wait(-1, &code);
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, bool stdout_to_stderr,
                         std::string* err) {
  if (argv.empty() || running()) {
    if (err) *err = argv.empty() ? "no program" : "a child runs already";
    return false;
  }
  SpawnSpec spec;
  spec.argv = argv;
  // Standard output kept apart from whatever we write to our own.
  spec.stdout_to = stdout_to_stderr ? 2 : kStreamToNull;
  spec.stderr_to = kStreamAsOurs;
  int pid = 0;
  int rc = SpawnProgram(spec, &pid);
  if (rc != 0) {
    if (err) *err = std::string("spawn ") + argv[0] + ": " + strerror(rc);
    return false;
  }
  pid_ = pid;
  ended_ = false;
  return true;
}

bool ChildProcess::Wait(int timeout_ms, int* exit_code) {
  if (pid_ <= 0) return false;
  if (ended_) {
    *exit_code = exit_code_;
    return true;
  }
  // A pidfd lets the wait sleep until the end instead of polling.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int status = 0;
    // WNOHANG checks without blocking; the sleeping is done below, on the pidfd or by napping.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended_ = true;
      exit_code_ = ExitCodeOf(status);
      *exit_code = exit_code_;
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    if (r < 0 && errno != EINTR) break;
    // Without a limit the poll wakes each second to try waitpid again; with one it sleeps for what
    // is left of it.
    int wait_ms = timeout_ms < 0 ? 1000 : static_cast<int>(deadline - NowMs());
    if (timeout_ms >= 0 && wait_ms <= 0) break;
    if (pidfd >= 0) {
      pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, wait_ms);
    } else {
      // Without a pidfd, naps of at most 10 ms, so the end is seen within about that.
      usleep(static_cast<useconds_t>(std::min(wait_ms, 10)) * 1000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return false;
}

void ChildProcess::Kill() {
  if (running()) kill(pid_, SIGKILL);
}

}  // namespace platform

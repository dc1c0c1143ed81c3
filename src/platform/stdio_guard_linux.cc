#include "platform/stdio_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Shared with detached carriers that may still be blocked when the program ends, so it is
// never destroyed.
struct Carriers {
  std::mutex mu;
  std::condition_variable done;
  int running = 0;
  bool guarded[3] = {false, false, false};
};

Carriers& State() {
  static Carriers* state = new Carriers;
  return *state;
}

// Passes what arrives on `from` to `to` until `from` ends. A destination that fails (its reader
// is gone) is dropped, but our pipe is still drained so that our writers never see it full
// because of that.
void Carry(int from, int to) {
  char buf[4096];
  bool sink_ok = true;
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; sink_ok && done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        sink_ok = false;
        break;
      }
      done += w;
    }
  }
  close(from);
  close(to);
  Carriers& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  --s.running;
  s.done.notify_all();
}

bool GuardOne(int fd, std::string* err) {
  if (fcntl(fd, F_GETFD) < 0) return true;  // not open: nothing can block
  int original = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int p[2];
  if (original < 0 || pipe2(p, O_CLOEXEC) != 0) {
    if (err) *err = std::string("stdio guard: ") + strerror(errno);
    if (original >= 0) close(original);
    return false;
  }
  // Only our own pipe's end is made non-blocking; dup2 gives descriptor `fd` the same
  // description (and drops close-on-exec on it).
  fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
  if (dup2(p[1], fd) < 0) {
    if (err) *err = std::string("stdio guard: ") + strerror(errno);
    close(p[0]);
    close(p[1]);
    close(original);
    return false;
  }
  close(p[1]);
  Carriers& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.running;
    s.guarded[fd] = true;
  }
  std::thread(Carry, p[0], original).detach();
  return true;
}

}  // namespace

bool GuardStandardStreams(std::string* err) {
  // A carrier writing to a reader that is gone must fail, not end the program.
  signal(SIGPIPE, SIG_IGN);
  bool ok = GuardOne(1, err);
  return GuardOne(2, err) && ok;
}

void FinishStandardStreams(int timeout_ms) {
  fflush(stdout);
  fflush(stderr);
  Carriers& s = State();
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (int fd : {1, 2}) {
    if (s.guarded[fd] && null_fd >= 0) dup2(null_fd, fd);  // our pipe's last writer goes
  }
  if (null_fd >= 0) close(null_fd);
  std::unique_lock<std::mutex> lock(s.mu);
  s.done.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s.running == 0; });
}

}  // namespace platform

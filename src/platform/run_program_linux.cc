#include "platform/run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/process_spawn.h"

namespace platform {

bool RunProgram(const std::vector<std::string>& argv, size_t max_output, ProgramRun* run,
                std::string* err, int timeout_ms) {
  *run = ProgramRun();
  if (argv.empty() || argv[0].empty()) {
    run->error = ENOENT;
    if (err) *err = "spawn";
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run->error = errno;
    if (err) *err = "pipe";
    return false;
  }
  SpawnSpec spec;
  spec.argv = argv;
  spec.stdout_to = fds[1];
  spec.stderr_to = fds[1];
  // A group of its own, so that the kill at the deadline reaches what the program started.
  spec.new_session = timeout_ms >= 0;
  int pid = 0;
  int rc = SpawnProgram(spec, &pid);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    run->error = rc;
    if (err) *err = "spawn";
    return false;
  }
  // The program's end closes the pipe; a program that hangs (a probe stuck on a display that
  // does not answer) is killed at the deadline, which closes it too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      // Not read further: a descendant of the program may still hold the pipe open.
      kill(-pid, SIGKILL);
      run->timed_out = true;
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t room = max_output - std::min(max_output, run->output.size());
    run->output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run->exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run->exit_code = 128 + WTERMSIG(status);
  }
  return true;
}

}  // namespace platform

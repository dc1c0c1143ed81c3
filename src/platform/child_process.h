// A child program that runs beside us and whose end we wait for (the client starting the
// pre-processor and reporting its exit code).
#ifndef QORU_PLATFORM_CHILD_PROCESS_H_
#define QORU_PLATFORM_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  // Ends a child still running (SIGKILL) and reaps it, so no zombie is left behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path; no search, no shell) with argv as its arguments and our environment.
  // Its standard input reads /dev/null; its standard output goes to our standard error when
  // stdout_to_stderr is set (so it cannot mix into data we write to our own standard output),
  // else to /dev/null; its standard error is ours. No other descriptor of ours is inherited.
  bool Start(const std::vector<std::string>& argv, bool stdout_to_stderr, std::string* err);

  // Waits up to timeout_ms (< 0: without limit) for the end. True once it has ended, with
  // *exit_code the exit status as a signed 8-bit number (exit(-1) reads -1), or 128 + the signal
  // number for a child ended by a signal.
  bool Wait(int timeout_ms, int* exit_code);

  // Sends SIGKILL to a child that still runs.
  void Kill();

  int pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !ended_; }

 private:
  int pid_ = 0;
  bool ended_ = false;
  int exit_code_ = 0;
};

}  // namespace platform

#endif  // QORU_PLATFORM_CHILD_PROCESS_H_

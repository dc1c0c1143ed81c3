// Running a helper program to completion and reading what it prints (a child's stdout read
// through a pipe).
#ifndef QORU_PLATFORM_RUN_PROGRAM_H_
#define QORU_PLATFORM_RUN_PROGRAM_H_

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct ProgramRun {
  std::string output;  // standard output and standard error, interleaved as written
  int exit_code = 0;   // exit status; 128 + the signal number for a program ended by a signal
  int error = 0;       // errno of the failed step when RunProgram returns false
  bool timed_out = false;  // the program did not end in time and was killed (exit_code 137)
};

// Starts `argv[0]` (a path; no search, no shell) with `argv` as its arguments and our
// environment, its standard input reading /dev/null and its standard output and standard error
// both writing one pipe, which is read until the program closes it; then waits for the program
// to end. With a `timeout_ms` (>= 0) the program runs in a session and process group of its
// own; if it has not ended in time, the group is killed (SIGKILL) and timed_out reported. Output
// beyond `max_output` bytes is read and dropped, so a chatty program never blocks. None of our
// other descriptors is inherited. False when the pipe cannot be made or the program cannot be
// started (err names the step: "pipe" or "spawn").
bool RunProgram(const std::vector<std::string>& argv, size_t max_output, ProgramRun* run,
                std::string* err, int timeout_ms = -1);

}  // namespace platform

#endif  // QORU_PLATFORM_RUN_PROGRAM_H_

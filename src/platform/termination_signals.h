// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP), taken as events so that the
// program can end in order instead of being ended at once by the default action.
#ifndef QORU_PLATFORM_TERMINATION_SIGNALS_H_
#define QORU_PLATFORM_TERMINATION_SIGNALS_H_

#include <string>

namespace platform {

class TerminationSignals {
 public:
  TerminationSignals() = default;
  // Unblocks nothing: signals that came meanwhile stay pending for the process's end.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Blocks the three signals in the calling thread, so that threads started from it afterwards
  // block them too (call it before the program starts any thread), and makes them readable by
  // Wait. Also ignores SIGPIPE: a write to a reader that is gone fails instead of ending us.
  // Programs we start get every signal back at its default (process_spawn.h).
  bool Take(std::string* err);

  // Waits up to timeout_ms (< 0: no limit) for one of the signals. Its number; 0 when the time
  // ran out or Wake was called; -1 when not taken or failed.
  int Wait(int timeout_ms);

  // Makes a Wait in another thread return 0 (now, or at its next call).
  void Wake();

 private:
  int signal_fd_ = -1;
  int wake_fd_ = -1;
};

// The signal's name for log lines ("SIGTERM").
const char* TerminationSignalName(int signo);

}  // namespace platform

#endif  // QORU_PLATFORM_TERMINATION_SIGNALS_H_

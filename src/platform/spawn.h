// Starting a program the way the shell's "open" verb does, without a shell.
#ifndef QORU_PLATFORM_SPAWN_H_
#define QORU_PLATFORM_SPAWN_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a parameter text into arguments by the rules a Windows program applies to its command
// line (CommandLineToArgvW, after the program name): arguments are separated by spaces and tabs;
// double quotes group and are removed; 2n backslashes before a quote give n backslashes and the
// quote groups; 2n+1 give n backslashes and a literal quote; backslashes elsewhere are literal;
// inside quotes a doubled quote gives one literal quote and ends the quoted part.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Starts `program` with `params` split as above, in `working_dir` (empty: the current folder).
// No shell is involved and none of our descriptors is inherited (standard streams read and write
// /dev/null, as for a program started from a desktop). The child runs in a session of its own with
// default signal handling, so it outlives us. A program name without a slash is looked up in the
// folder the child starts in only. *pid (optional) receives the child's process id.
bool ShellOpen(const std::string& program, std::string_view params, const std::string& working_dir,
               int* pid, std::string* err);

// How a child of ours ended.
struct ChildExit {
  bool by_signal = false;
  int code = 0;    // the exit code, when not by_signal
  int signal = 0;  // the signal that ended it, when by_signal
};
// Without waiting: true (and the child reaped) when our child `pid` has ended; false while it
// runs (or when it is no child of ours).
bool PollChildExit(int pid, ChildExit* out);
// A signal's short name without the SIG prefix ("SEGV"), or its number as text.
std::string SignalName(int signo);

}  // namespace platform

#endif  // QORU_PLATFORM_SPAWN_H_

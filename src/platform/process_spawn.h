// The one way the platform layer starts a program: posix_spawn with the standard streams chosen
// by the caller, nothing else of ours inherited, and a clean signal state. ShellOpen,
// ChildProcess and RunProgram are built on it.
#ifndef QORU_PLATFORM_PROCESS_SPAWN_H_
#define QORU_PLATFORM_PROCESS_SPAWN_H_

#include <string>
#include <vector>

namespace platform {

// Where one of the child's standard output streams goes: a descriptor of ours, or one of these.
constexpr int kStreamToNull = -1;  // /dev/null
constexpr int kStreamAsOurs = -2;  // the same stream as ours

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path: no search, no shell
  std::string program;            // the file to run when it is not argv[0] ("/proc/self/exe")
  std::string working_dir;        // empty: ours
  bool new_session = false;       // a session of its own, so that it outlives us
  int stdout_to = kStreamToNull;
  int stderr_to = kStreamToNull;
  // A descriptor of ours that the child gets as its descriptor 3 (-1: none), for handing over a
  // held lock.
  int pass_fd = -1;
};

// Starts the program with our environment. Its standard input reads /dev/null; its standard
// output and error go where `stdout_to` and `stderr_to` say; every other descriptor of ours is
// closed in the child whatever its close-on-exec flag (but `pass_fd`); no signal is blocked or
// ignored in it. 0 and *pid on success, else the errno of the failure.
int SpawnProgram(const SpawnSpec& spec, int* pid);

}  // namespace platform

#endif  // QORU_PLATFORM_PROCESS_SPAWN_H_

// Test helpers shared by the unit and integration tests: files, waiting, temporary folders and
// the private home and XDG folders of the programs a test starts. No dependencies beyond the
// standard library.
#ifndef QORU_COMMON_TESTING_TEST_SUPPORT_H_
#define QORU_COMMON_TESTING_TEST_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// Writes `data` as the whole file; with `make_parents`, creates the folders above it first.
void WriteFile(const std::filesystem::path& p, const std::string& data, bool make_parents = false);

// `n` pseudo-random bytes, the same for the same seed on every machine (std::mt19937_64).
std::string RandomBytes(size_t n, uint64_t seed);

// What `cmd` (run by /bin/sh) writes to its standard output, without trailing newlines and spaces.
std::string ShellOutput(const std::string& cmd);

// Polls `done` every `poll` until it holds (true) or `limit` has passed (false).
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds poll = std::chrono::milliseconds(20));

// A fresh folder <prefix>.XXXXXX under the system temp folder ($TMPDIR, /tmp), mode 0700,
// removed with its contents at the end (read-only parts included).
class TempTree {
 public:
  explicit TempTree(const std::string& prefix = "qoru_test");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// How a Child starts.
struct ChildOptions {
  // Set on top of this process's environment (an empty value sets the variable empty).
  std::map<std::string, std::string> env;
  // Removed from the child's environment.
  std::vector<std::string> unset;
  // Start from an empty environment instead of this process's (env is then all it gets).
  bool empty_env = false;
  // The child's current folder; empty: this process's.
  std::string cwd;
  // Standard output and error go to these files (created or emptied); empty: /dev/null, unless
  // pipe_stdout (read it through Child::stdout_fd()) or inherit_stderr.
  std::string stdout_path, stderr_path;
  bool pipe_stdout = false;
  bool inherit_stderr = false;
  // Descriptors the child gets: {ours, its number}; with equal numbers the descriptor is
  // inherited as it is.
  std::vector<std::pair<int, int>> fds;
};

// The one way tests start programs. The child runs in a process group of its own and is killed
// by the kernel when the thread that started it ends (PR_SET_PDEATHSIG), so an aborted test
// leaves no Xvfb, nginx or peer behind. The destructor kills a child that still runs, with its
// group, and reaps it; a child that ended by itself leaves what it started alone (gio open leaves
// the handler it ran). PR_SET_PDEATHSIG follows the starting thread: start peers from the test's
// own thread, not from a helper thread that ends first.
// QORU_TEST_PID (this process) is put in its environment: stand-in clients started further down
// (by the updater or the launcher, in sessions of their own) end when this process is gone.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  // Starts argv[0] (a path) with `argv`; false with the reason on standard error.
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});

  int pid() const { return pid_; }
  // True while the child has not ended (reaps it when it has).
  bool Running();
  // Waits for the end; the exit code, 128 + signal when killed, -1 when `limit` passed first.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sends `sig` to the child's process group.
  void Signal(int sig);
  // Kills a still running child with its group, and reaps it.
  void Kill();
  // The read end of the child's standard output (pipe_stdout), -1 otherwise.
  int stdout_fd() const { return out_fd_; }
  // Reads the child's standard output up to its end.
  std::string ReadAll();
  // The next line of the child's standard output (without its newline); false at its end.
  bool ReadLine(std::string* line);

 private:
  int pid_ = 0;
  std::string buffered_;  // output read but not yet handed out
  int status_ = -1;       // exit status once reaped
  int out_fd_ = -1;
};

// This process's environment with `extra` set on top.
std::map<std::string, std::string> EnvWith(const std::map<std::string, std::string>& extra);

// An Xvfb of the test's own (its display number picked by the server: -displayfd), so that
// windows, focus and held keys of tests running in parallel never meet.
class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  // Starts at once with a screen of `screen` ("WxHxD"); display() is empty when it could not.
  explicit PrivateDisplay(const std::string& screen) { Start(&display_, screen); }
  static bool Available();
  // Starts the server; *name (":N") once it accepts connections.
  bool Start(std::string* name, const std::string& screen = "800x600x24");
  // The display the constructor started (":N"), or empty.
  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

// A loopback TCP port that is bound but not listening, held for the object's life: connecting
// is refused, and no other test can take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// HOME, XDG_RUNTIME_DIR, XDG_DATA_HOME and XDG_CONFIG_HOME as folders home, runtime (mode 0700),
// data and config below `top`, created here: the environment that keeps a started program's
// files, pipes and settings inside the test's own tree.
std::map<std::string, std::string> PrivateXdgEnv(const std::filesystem::path& top);
// The same, set in this process's environment (inherited by every program it starts).
void SetPrivateXdgEnv(const std::filesystem::path& top);

// The stand-in client's records: the file `events` in its $STANDIN_RECORD folder `dir`, one line
// an event ("ready PID", "start PID", "arg PID TEXT", "status PID TEXT", ...), read afresh on
// every call.
std::vector<std::string> Events(const std::filesystem::path& dir);
bool HasEvent(const std::filesystem::path& dir, const std::string& line);
// Lines of one kind ("status", "arg", ...) without their pid.
std::vector<std::string> EventTexts(const std::filesystem::path& dir, const std::string& kind);
// Pids that recorded a start.
std::vector<int> Starts(const std::filesystem::path& dir);
// Each recorded start with the arguments that start received, in order.
struct StandInStart {
  int pid = 0;
  std::vector<std::string> args;
};
std::vector<StandInStart> StartsWithArgs(const std::filesystem::path& dir);

}  // namespace testsupport

#endif  // QORU_COMMON_TESTING_TEST_SUPPORT_H_

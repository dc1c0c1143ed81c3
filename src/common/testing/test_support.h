// Test helpers shared by the unit and integration tests: files, waiting, temporary folders and
// the private home and XDG folders of the programs a test starts. No dependencies beyond the
// standard library.
#ifndef QORU_COMMON_TESTING_TEST_SUPPORT_H_
#define QORU_COMMON_TESTING_TEST_SUPPORT_H_

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// Writes `data` as the whole file; with `make_parents`, creates the folders above it first.
void WriteFile(const std::filesystem::path& p, const std::string& data, bool make_parents = false);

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

}  // namespace testsupport

#endif  // QORU_COMMON_TESTING_TEST_SUPPORT_H_

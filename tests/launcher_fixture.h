// The fixture of the process-level launcher tests: each test builds an application folder with
// a copy of the launcher, ProductConfig.xml and the stand-in under a ProgName of its own (so that
// tests running in parallel never see each other's clients), and private XDG folders.
#ifndef QORU_TESTS_LAUNCHER_FIXTURE_H_
#define QORU_TESTS_LAUNCHER_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"

namespace launchertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::ReadFile;
using testsupport::WaitUntil;

inline void WriteFile(const fs::path& p, const std::string& data) {
  testsupport::WriteFile(p, data, /*make_parents=*/true);
}

// The payload with its terminating zero byte may take at most this many bytes on the pipe.
constexpr size_t kPayloadLimit = 10240;

// Tests that need windows run on an X server of their own, so that boxes, focus and held keys of
// tests running in parallel never meet.
inline bool HaveXvfb() {
  return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0;
}

using Start = testsupport::StandInStart;

class LauncherFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tree_.path();
    app_ = top_ / "app";
    home_ = top_ / "home";
    fs::create_directories(app_ / "temp");
    fs::create_directories(home_ / "Desktop");
    fs::create_directories(top_ / "runtime");
    static int counter = 0;
    prog_ = "cl" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".bin";
    pipe_ = "cmd_" + prog_;
    fs::copy_file(NELOLAUNCH_PATH, app_ / "nelolaunch");
    fs::copy_file(STAND_IN_PATH, app_ / prog_);
    WriteConfig(app_, pipe_);
    env_ = {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_RUNTIME_DIR", (top_ / "runtime").string()},
            {"STANDIN_RECORD", (top_ / "record").string()},
            // No display unless the test starts its own (StartPrivateDisplay).
            {"DISPLAY", ""}};
  }

  void TearDown() override {
    // Update watchers first (in order: they stop watching and leave the folder as it is); a
    // client killed under a watcher would read as a failed update.
    for (int pid : Watchers()) kill(pid, SIGTERM);
    WaitUntil([&] { return Watchers().empty(); }, 5s);
    // End every stand-in this test saw, by its id.
    for (const Start& s : Starts()) kill(s.pid, SIGKILL);
    children_.clear();
  }

  void WriteConfig(const fs::path& dir, const std::string& pipe) {
    WriteFile(dir / "ProductConfig.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product>\n"
              "  <ProgName>" +
                  prog_ +
                  "</ProgName>\n"
                  "  <Protocol>lumasta</Protocol>\n"
                  "  <Pipe>" +
                  pipe +
                  "</Pipe>\n"
                  "  <LaunchName>" +
                  prog_ +
                  "</LaunchName>\n"
                  "  <shortcut_en>Old Client</shortcut_en>\n"
                  "  <shortcut_new_en>New Client</shortcut_new_en>\n"
                  "  <Args><Item Name=\"-from_launcher\" Value=\"true\"/>"
                  "<Item Name=\"-skipped\" Value=\"True\"/></Args>\n"
                  "</Product>\n");
  }

  void SetEnglish() {
    std::string name = prog_.substr(0, prog_.size() - 4);
    WriteFile(home_ / "config" / name / "Language", "en-US\n");
  }

  // Starts a program with the test's environment (plus `extra`); returns its id.
  int Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            const std::string& stderr_file = "", const std::string& cwd = "") {
    testsupport::ChildOptions o;
    o.env = env_;
    for (auto& [k, v] : extra) o.env[k] = v;
    o.stderr_path = stderr_file;
    o.cwd = cwd;
    testsupport::Child c;
    EXPECT_TRUE(c.Start(argv, o));
    int pid = c.pid();
    children_[pid] = std::move(c);
    return pid;
  }

  // Starts an Xvfb of this test's own and points every program the test starts at it.
  bool StartPrivateDisplay() {
    std::string name;
    if (!display_.Start(&name)) return false;
    env_["DISPLAY"] = name;
    return true;
  }

  // Runs a shell command on the test's display.
  int Shell(const std::string& cmd) {
    return std::system(
        ("DISPLAY=" + env_["DISPLAY"] + " timeout 15 sh -c '" + Escape(cmd) + "'").c_str());
  }

  // Waits for a child to end; its exit code, or -1 on timeout.
  int WaitExit(int pid, std::chrono::milliseconds timeout = 20s) {
    auto it = children_.find(pid);
    if (it == children_.end()) return -1;
    int code = it->second.Wait(timeout);
    if (code != -1) children_.erase(it);
    return code;
  }

  int RunLauncher(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argv = {(app_ / "nelolaunch").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return WaitExit(Spawn(argv, extra, (top_ / "launcher.err").string()));
  }

  // Starts a stand-in client (a child of the test) and waits until it serves its pipes (a
  // generous bound: on a loaded machine a start can take seconds).
  int StartClient(bool window, const fs::path& dir = {}) {
    fs::path exe = (dir.empty() ? app_ : dir) / prog_;
    std::map<std::string, std::string> extra;
    if (window) extra["STANDIN_WINDOW"] = "1";
    int pid = Spawn({exe.string()}, extra);
    EXPECT_TRUE(WaitUntil(
        [&] { return Events().find("ready " + std::to_string(pid)) != std::string::npos; },
        30s))
        << "stand-in " << pid << " not ready; its records:\n" << Events();
    return pid;
  }

  std::string Events() { return ReadFile(top_ / "record/events"); }

  // Update watchers (nelolaunch --update-watch) of application folders below this test's tree;
  // ended ones that nobody reaped yet are left out.
  std::vector<int> Watchers() {
    std::vector<int> pids;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc", ec)) {
      std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string cmd = ReadFile(e.path() / "cmdline");
      std::vector<std::string> args;
      for (size_t at = 0; at < cmd.size();) {
        size_t end = cmd.find('\0', at);
        if (end == std::string::npos) end = cmd.size();
        args.push_back(cmd.substr(at, end - at));
        at = end + 1;
      }
      if (args.size() > 2 && args[1] == "--update-watch" && args[2].rfind(top_.string(), 0) == 0 &&
          !Ended(std::stoi(name))) {
        pids.push_back(std::stoi(name));
      }
    }
    return pids;
  }

  // An application folder like app_ at `dir`: the launcher, the configuration, the stand-in.
  void MakeApp(const fs::path& dir) {
    fs::create_directories(dir / "temp");
    fs::copy_file(NELOLAUNCH_PATH, dir / "nelolaunch");
    fs::copy_file(STAND_IN_PATH, dir / prog_);
    WriteConfig(dir, pipe_);
  }

  std::vector<Start> Starts() { return testsupport::StartsWithArgs(top_ / "record"); }

  // True once the process has ended (reaped when it is our child).
  bool Ended(int pid) {
    int status;
    auto it = children_.find(pid);
    if (it != children_.end()) {
      if (it->second.Running()) return false;
      children_.erase(it);
      return true;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    if (kill(pid, 0) != 0) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
  }

  // Dismisses the message box titled `title` with the Return key.
  bool DismissBox(const std::string& title) {
    std::string cmd = "win=$(xdotool search --sync --onlyvisible --name '^" + title +
                      "$' | head -1) && xdotool windowfocus --sync \"$win\" && sleep 0.3 && "
                      "xdotool key --clearmodifiers Return";
    return Shell(cmd) == 0;
  }
  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }

  testsupport::TempTree tree_{"launcher_flow"};  // removed after TearDown ended the programs
  fs::path top_, app_, home_;
  std::string prog_, pipe_;
  std::map<std::string, std::string> env_;
  std::map<int, testsupport::Child> children_;
  testsupport::PrivateDisplay display_;  // ends after the programs on it
};

}  // namespace launchertest

#endif  // QORU_TESTS_LAUNCHER_FIXTURE_H_

// Starts the real updater with private XDG folders and checks its exit codes, its use of the two
// single-instance mutexes and its log file.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "platform/file_info.h"
#include "platform/named_mutex.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kQueueMutex[] = "MOLV_AutoUpdate";
constexpr char kInstanceMutex[] = "{5D2E7A41-9C3B-4F08-A6D1-73B0E2C94F15}";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class UpdaterStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.str();
    for (const char* d : {"runtime", "data", "config", "home", "app/bin/updater_dir"}) {
      fs::create_directories(top_ + "/" + d);
    }
    // A private copy of the program, so its ProductConfig.xml and update.zip folder are ours.
    exe_ = top_ + "/app/bin/updater_dir/updater";
    fs::copy_file(QORU_UPDATER_BINARY, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    std::ofstream(top_ + "/app/bin/updater_dir/ProductConfig.xml")
        << "<Product><ProgName>client.exe</ProgName><LaunchName>client.exe</LaunchName>"
           "<CacheName>test</CacheName></Product>";
    // The test process shares the runtime folder, so it sees the updater's mutexes.
    setenv("XDG_RUNTIME_DIR", (top_ + "/runtime").c_str(), 1);
  }

  // Starts the updater with the given arguments; returns its pid.
  pid_t Start(const std::vector<std::string>& args) {
    testsupport::ChildOptions o;
    o.empty_env = true;
    o.env = {{"XDG_RUNTIME_DIR", top_ + "/runtime"},
             {"XDG_DATA_HOME", top_ + "/data"},
             {"XDG_CONFIG_HOME", top_ + "/config"},
             {"HOME", top_ + "/home"},
             {"PATH", "/usr/bin:/bin"},
             {"TZ", "UTC"}};
    // Keep the test output readable: the updater also logs to standard output.
    o.inherit_stderr = true;
    std::vector<std::string> argv = {exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Child& c = children_[next_++];
    EXPECT_TRUE(c.Start(argv, o));
    pids_[c.pid()] = &c;
    return c.pid();
  }

  // Waits for the process; returns its exit code as the shell shows it (-1 is 255), or -2 when it
  // is still running after timeout_s (it is killed then).
  int Wait(pid_t pid, int timeout_s = 60) {
    testsupport::Child* c = pids_[pid];
    if (!c) return -2;
    int rc = c->Wait(std::chrono::seconds(timeout_s));
    if (rc == -1) {
      c->Kill();
      return -2;
    }
    return rc;
  }

  int Run(const std::vector<std::string>& args, double* seconds = nullptr) {
    auto start = Clock::now();
    int rc = Wait(Start(args));
    if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return rc;
  }

  std::string LogFolder() const { return top_ + "/data/qoruUpdater/"; }

  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    if (!fs::exists(LogFolder())) return files;
    for (const auto& e : fs::directory_iterator(LogFolder())) files.push_back(e.path().string());
    return files;
  }

  std::string AllLogs() const {
    std::string all;
    for (const auto& f : LogFiles()) all += ReadAll(f);
    return all;
  }

  testsupport::TempTree tmp_;
  std::map<int, testsupport::Child> children_;
  std::map<pid_t, testsupport::Child*> pids_;
  int next_ = 0;
  std::string top_, exe_;
};

TEST_F(UpdaterStartupTest, NoArgumentEndsWithMinusOneAfterTakingBothMutexes) {
  pid_t pid = Start({});
  EXPECT_EQ(Wait(pid), 255);
  // Each mutex's lock file carries the pid of the last process that took it.
  for (const char* name : {kQueueMutex, kInstanceMutex}) {
    std::string lock = platform::NamedMutex::LockPath(name);
    EXPECT_EQ(ReadAll(lock), std::to_string(pid) + "\n") << name;
    EXPECT_FALSE(platform::NamedMutex::IsHeld(name)) << name;
  }
  // The refused start still leaves its log file, without a configuration.
  ASSERT_EQ(LogFiles().size(), 1u);
  EXPECT_EQ(AllLogs().find("cmdline: "), std::string::npos);
}

TEST_F(UpdaterStartupTest, EqualVersionsEndAtOnceWithALog) {
  EXPECT_EQ(Run({"-version_info=2.1.0,2.1.0", "-pagecallparam=\"a b\""}), 0);
  auto files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string name = fs::path(files[0]).filename().string();
  EXPECT_TRUE(name.size() == 23 && name[4] == '-' && name[10] == '_' && name.ends_with(".log"))
      << name;
  std::string log = ReadAll(files[0]);
  EXPECT_NE(log.find("cmdline: -version_info=2.1.0,2.1.0 -pagecallparam=\"a b\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("product config path: " + top_ + "/app/bin/updater_dir/ProductConfig.xml"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("clientExe Path: \"" + top_ + "/app/bin/client.exe\""), std::string::npos)
      << log;
  EXPECT_NE(log.find("client UnZip Dic: \"" + top_ + "/app/\""), std::string::npos) << log;
  EXPECT_EQ(log.find("Error when load"), std::string::npos) << log;
}

TEST_F(UpdaterStartupTest, UnknownArgumentRunsWithDefaultsAndMissingConfigIsLogged) {
  fs::remove(top_ + "/app/bin/updater_dir/ProductConfig.xml");
  // The run gets as far as its window, which needs a display; started without one, the updater
  // ends with -1 after reading its configuration.
  EXPECT_EQ(Run({"-x"}), 255);
  std::string log = AllLogs();
  EXPECT_NE(log.find("no display can be reached"), std::string::npos) << log;
  EXPECT_NE(log.find("Error when load [" + top_ + "/app/bin/ProductConfig.xml] error[3]"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("zipPath: " + top_ + "/app/bin/updater_dir/update.zip"), std::string::npos);
  EXPECT_NE(log.find("clientExe Path: \"" + top_ + "/app/bin/\""), std::string::npos) << log;
  EXPECT_NE(log.find("prompt_before_update: 1"), std::string::npos);
  EXPECT_NE(log.find("prompt_no_update: 0"), std::string::npos);
}

// The only test that pays for the full 10-second wait.
TEST_F(UpdaterStartupTest, SecondUpdaterWaitsTenSecondsThenTheNextOneRuns) {
  auto first = std::make_unique<platform::NamedMutex>(kQueueMutex);
  ASSERT_EQ(first->Wait(0), platform::MutexWait::kAcquired);
  double seconds = 0;
  EXPECT_EQ(Run({"-version_info=1,1"}, &seconds), 255);
  EXPECT_GE(seconds, 9.5);
  EXPECT_LT(seconds, 30);
  EXPECT_EQ(AllLogs().find("cmdline: "), std::string::npos);
  first.reset();  // the first one ends without releasing (its lock goes with it)
  EXPECT_EQ(Run({"-version_info=1,1"}, &seconds), 0);
  EXPECT_LT(seconds, 5);
  EXPECT_NE(AllLogs().find("cmdline: -version_info=1,1"), std::string::npos);
}

TEST_F(UpdaterStartupTest, WaitingUpdaterTakesOverWhenTheFirstEnds) {
  auto first = std::make_unique<platform::NamedMutex>(kQueueMutex);
  ASSERT_EQ(first->Wait(0), platform::MutexWait::kAcquired);
  auto start = Clock::now();
  pid_t pid = Start({"-version_info=1,1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  first.reset();
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 9.0);
}

TEST_F(UpdaterStartupTest, RunningUpdaterRefusesASecondAtOnce) {
  platform::NamedMutex instance(kInstanceMutex);
  ASSERT_EQ(instance.Wait(0), platform::MutexWait::kAcquired);
  double seconds = 0;
  EXPECT_EQ(Run({"-version_info=1,1"}, &seconds), 255);
  EXPECT_LT(seconds, 5);
  EXPECT_EQ(AllLogs().find("cmdline: "), std::string::npos);
  // The queue mutex was taken and given up with the process.
  EXPECT_FALSE(platform::NamedMutex::IsHeld(kQueueMutex));
}

TEST_F(UpdaterStartupTest, OldLogFilesAreDeletedAtStart) {
  fs::create_directories(LogFolder());
  const int64_t now = platform::NowUnixSeconds();
  const int64_t day = 86400;
  struct Case {
    const char* name;
    int64_t mtime;
    bool stays;
  } cases[] = {
      {"2000-01-01_00-00-00.log", now - 8 * day, false},
      {"2000-01-02_00-00-00.log", now + 8 * day, false},
      {"2000-01-03_00-00-00.log", now - 6 * day, true},
  };
  for (const auto& c : cases) {
    std::ofstream(LogFolder() + c.name) << "old\n";
    ASSERT_TRUE(platform::SetModificationTime(LogFolder() + c.name, c.mtime));
  }
  EXPECT_EQ(Run({"-version_info=1,1"}), 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(LogFolder() + c.name), c.stays) << c.name;
  EXPECT_EQ(LogFiles().size(), 2u);  // the 6-day-old one and this start's
}

// The queue mutex is held until the process ends: a queued updater must not start while this one
// is still in its disposal (waking its pipe thread, ending its download).
TEST_F(UpdaterStartupTest, QueueMutexIsHeldThroughTheDisposal) {
  pid_t pid = Start({"-version_info=1,1"});
  auto alive = [pid] {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  auto deadline = Clock::now() + std::chrono::seconds(20);
  // The last line of the configuration: Run returns right after it.
  auto configured = [this] { return AllLogs().find("prompt_no_update: ") != std::string::npos; };
  while (!configured() && alive() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(configured());
  // The disposal gives up the instance mutex first, then wakes the pipe thread (about 1 s).
  while (platform::NamedMutex::IsHeld(kInstanceMutex) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool before = alive();
  bool queue_held = platform::NamedMutex::IsHeld(kQueueMutex);
  bool after = alive();
  ASSERT_TRUE(before && after) << "the disposal ended too fast to look at it";
  EXPECT_TRUE(queue_held);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_FALSE(platform::NamedMutex::IsHeld(kQueueMutex));
}

}  // namespace

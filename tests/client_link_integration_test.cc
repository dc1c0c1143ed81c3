// The client link and the download-and-install driver against real peers: the stand-in client
// (a real process serving real pipes), the driver in its own process (install_driver_harness,
// laid out as the updater is), and nginx for the package.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>  // before Boost.Asio, which needs std::exchange

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <easylogging++.h>
#include <gtest/gtest.h>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "platform/desktop_windows.h"
#include "platform/process_control.h"
#include "platform/spawn.h"
#include "updater/client_link.h"
#include "updater/download/md5.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testsupport::EventTexts;
using testsupport::HasEvent;
using testsupport::Nginx;
using testsupport::ReadFile;
using testsupport::Starts;
using testsupport::WaitUntil;

ziptest::Entry E(std::string name, std::string data) {
  ziptest::Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

// One product installation in a temporary folder:
//   app/ProductConfig.xml   ProgName = LaunchName = prog_, CacheName, Pipe
//   app/<prog_>             the stand-in client
//   app/temp/Updater        the driver harness
// with the test's own XDG folders and record folder.
class ClientLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.str();
    app_ = top_ / "app";
    rec_ = top_ / "rec";
    for (const char* d : {"app/temp", "rec"}) fs::create_directories(top_ / d);
    testsupport::SetPrivateXdgEnv(top_);
    setenv("STANDIN_RECORD", rec_.c_str(), 1);
    unsetenv("STANDIN_NO_STATUS");
    unsetenv("STANDIN_STATUS_MODE");
    // Names of its own per test: pipes and processes of tests running in parallel never meet
    // (the client is looked up system-wide by its executable name).
    cache_ = "Cache" + std::to_string(getpid());
    prog_ = "Pexa" + std::to_string(getpid());
    peer_ = "PexaStatus" + std::to_string(getpid());
    WriteConfig(app_, prog_);
    fs::copy_file(STAND_IN_CLIENT, app_ / prog_);
    fs::copy_file(DRIVER_HARNESS, app_ / "temp/Updater");

    el::Configurations conf;
    conf.setToDefault();
    conf.set(el::Level::Global, el::ConfigurationType::Filename, (top_ / "test.log").string());
    conf.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
    conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger("default", conf);
  }

  void TearDown() override {
    // End every stand-in that runs from our folder (and only those).
    for (const std::string& name : {prog_, peer_}) {
      std::vector<uint32_t> pids;
      int e = 0;
      platform::FindProcessesByName(name, false, &pids, &e);
      for (uint32_t pid : pids) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.string().rfind(top_.string(), 0) == 0) platform::EndProcess(pid, nullptr);
      }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  void WriteConfig(const fs::path& dir, const std::string& prog, bool command_pipe = true) {
    std::ofstream(dir / "ProductConfig.xml")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product>\n  <ProgName>" << prog
        << "</ProgName>\n  <LaunchName>" << prog_ << "</LaunchName>\n  <CacheName>" << cache_
        << "</CacheName>\n  <Pipe>" << (command_pipe ? "PexaCmd" + cache_ : "")
        << "</Pipe>\n</Product>\n";
  }

  // Starts a stand-in from `exe` and waits until it serves its pipes; returns its pid.
  int StartStandIn(const fs::path& exe, const std::string& params = "") {
    std::vector<std::string> argv = {exe.string()};
    if (!params.empty()) argv.push_back(params);
    standins_.emplace_back();
    EXPECT_TRUE(standins_.back().Start(argv));
    int pid = standins_.back().pid();
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(rec_, "ready " + std::to_string(pid)); }));
    return pid;
  }

  struct Harness {
    testsupport::Child child;
    std::vector<std::string> lines;
    // Reads output lines until one starts with `prefix` (or the output ends).
    std::string Until(const std::string& prefix) {
      for (std::string l; child.ReadLine(&l);) {
        lines.push_back(l);
        if (l.rfind(prefix, 0) == 0) return l;
      }
      return "";
    }
  };
  std::unique_ptr<Harness> RunHarness(std::vector<std::string> args) {
    auto h = std::make_unique<Harness>();
    args.push_back("--log=" + (top_ / "updater.log").string());
    args.insert(args.begin(), (app_ / "temp/Updater").string());
    testsupport::ChildOptions o;
    o.pipe_stdout = true;
    EXPECT_TRUE(h->child.Start(args, o));
    return h;
  }
  std::string UpdaterLog() { return ReadFile(top_ / "updater.log"); }

  testsupport::TempTree tmp_;
  std::vector<testsupport::Child> standins_;
  fs::path top_, app_, rec_;
  std::string cache_, prog_, peer_;
};

TEST_F(ClientLinkTest, KillClientEndsTheStandInOrSaysItIsNotRunning) {
  int pid = StartStandIn(app_ / prog_);
  auto start = Clock::now();
  EXPECT_TRUE(
      tamu::KillClientNamed("pEXA" + prog_.substr(4)));  // names compare without regard to case
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(0u, FindProcess_ByName(prog_));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  EXPECT_TRUE(tamu::KillClientNamed(prog_));
  el::Loggers::flushAll();
  std::string log = ReadFile(top_ / "test.log");
  EXPECT_NE(std::string::npos, log.find("kill nelo client success."));
  EXPECT_NE(std::string::npos, log.find("nelo client is not running"));
}

TEST_F(ClientLinkTest, KillClientReportsAClientThatStays) {
  // Two clients of one name: only the first is ended, and the name does not go away.
  setenv("STANDIN_NO_STATUS", "1", 1);
  int first = StartStandIn(app_ / prog_);
  int second = StartStandIn(app_ / prog_);
  auto start = Clock::now();
  EXPECT_FALSE(tamu::KillClientNamed(prog_));
  EXPECT_GE(Clock::now() - start, 3s);
  EXPECT_EQ(static_cast<uint32_t>(second), FindProcess_ByName(prog_));
  EXPECT_EQ(first, waitpid(first, nullptr, WNOHANG));

  // A client of another user cannot be ended: false, and it runs on (playing the other user
  // needs root).
  if (geteuid() != 0) return;
  pid_t other = fork();
  if (other == 0) {
    if (setuid(65534) != 0) _exit(3);
    _exit(tamu::KillClientNamed(prog_) ? 1 : 0);
  }
  int status = -1;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(static_cast<uint32_t>(second), FindProcess_ByName(prog_));
}

TEST_F(ClientLinkTest, PageCallFromThePipeReachesTheRestartedClient) {
  int old = StartStandIn(app_ / prog_);
  fs::path go = top_ / "go";
  auto h = RunHarness({"--install", "--wait-file=" + go.string(), "--forced=0",
                       "--client=" + (app_ / prog_).string(), "--page=\"original value\""});
  // The pipe is absent for a moment between instances: write until it was opened.
  ASSERT_TRUE(WaitUntil([&] { return tamu::WritePipeBuf("CU_" + cache_, "page=2"); }));
  ASSERT_TRUE(WaitUntil(
      [&] { return UpdaterLog().find("read pipe buffer: page=2") != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return tamu::WritePipeBuf("CU_" + cache_, "\"page 3\" x"); }));
  ASSERT_TRUE(WaitUntil(
      [&] { return UpdaterLog().find("read pipe buffer: \"page 3\" x") != std::string::npos; }));
  ASSERT_TRUE(WaitUntil([&] { return tamu::WritePipeBuf("CU_" + cache_, ""); }));
  std::ofstream(go) << "";
  EXPECT_EQ("install done", h->Until("install done"));
  std::string disposed = h->Until("disposed");
  h->child.Wait();
  // The old client was ended, a new one started with the last non-empty text.
  EXPECT_EQ(old, waitpid(old, nullptr, 0));
  ASSERT_TRUE(WaitUntil([&] { return Starts(rec_).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"page 3", "x"}), EventTexts(rec_, "arg"));
  // A pipe thread waiting for a client ends at the first wake-up: about one second.
  ASSERT_EQ(0u, disposed.rfind("disposed ", 0));
  int ms = std::stoi(disposed.substr(9));
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 2500);
  std::string log = UpdaterLog();
  EXPECT_NE(std::string::npos, log.find("begin to install"));
  EXPECT_NE(std::string::npos, log.find("Pexa is running"));
  EXPECT_EQ(std::string::npos, log.find("install success"));  // not forced: nothing unpacked
}

TEST_F(ClientLinkTest, FailedDownloadSendsMsg10InEitherPipeType) {
  for (const char* mode : {"byte", "message"}) {
    SCOPED_TRACE(mode);
    setenv("STANDIN_STATUS_MODE", mode, 1);
    int pid = StartStandIn(app_ / prog_);
    // Nothing listens on this port: the probe fails (-1).
    testsupport::ClosedPort closed;
    auto h =
        RunHarness({"--download", "--forced=0", "--host=127.0.0.1:" + std::to_string(closed.port()),
                    "--path=/u.zip", "--md5=00"});
    EXPECT_EQ("error -1", h->Until("error"));
    h->Until("disposed");
    h->child.Wait();
    ASSERT_TRUE(WaitUntil([&] { return !EventTexts(rec_, "status").empty(); }));
    EXPECT_EQ((std::vector<std::string>{"msg1:0"}), EventTexts(rec_, "status"));
    platform::EndProcess(pid, nullptr);
    waitpid(pid, nullptr, 0);
    fs::remove(rec_ / "events");
  }
  // No status pipe at all: the driver logs it and goes on.
  testsupport::ClosedPort closed;
  auto h = RunHarness(
      {"--download", "--host=127.0.0.1:" + std::to_string(closed.port()), "--path=/u.zip"});
  EXPECT_EQ("error -1", h->Until("error"));
  h->child.Wait();
  EXPECT_NE(std::string::npos, UpdaterLog().find("pipe not exist."));
}

TEST_F(ClientLinkTest, UpdaterEndsAboutASecondAfterItsWakeUp) {
  // The real updater without a display: it starts its pipe thread, creates the driver, cannot
  // show its window and ends (-1); its disposal wakes the pipe thread.
  fs::copy_file(UPDATER, app_ / "temp/Updater", fs::copy_options::overwrite_existing);
  testsupport::ChildOptions o;
  o.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto start = Clock::now();
  testsupport::Child updater;
  ASSERT_TRUE(updater.Start({(app_ / "temp/Updater").string(), "-url=http://127.0.0.1:1/u.zip",
                             "-md5=00", "-version_info=2.0.3,2.1.0"},
                            o));
  int code = updater.Wait();
  auto took = Clock::now() - start;
  EXPECT_EQ(255, code);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  std::string path;
  ASSERT_TRUE(platform::PipeSocketPath("CU_" + cache_, &path));
  EXPECT_FALSE(fs::exists(path));  // the pipe went with the thread
}

TEST_F(ClientLinkTest, RedirectsAreFollowedTenTimesAtMost) {
  StartStandIn(app_ / prog_);
  {
    testsupport::FaultServer loop(FAULT_SERVER, "redirect-loop", 100000);
    auto h = RunHarness({"--download", "--host=" + loop.host(), "--path=/loop0", "--md5=00"});
    EXPECT_EQ("error -6", h->Until("error"));
    h->child.Wait();
    EXPECT_TRUE(WaitUntil([&] { return loop.request_count() == 10; })) << loop.request_count();
    ASSERT_TRUE(WaitUntil([&] { return !EventTexts(rec_, "status").empty(); }));
    EXPECT_EQ((std::vector<std::string>{"msg1:0"}), EventTexts(rec_, "status"));
  }
  // One redirect, then the file: the second attempt goes to the new location. A wrong digest
  // is reported after the check began, and no package is left.
  testsupport::FaultServer once(FAULT_SERVER, "redirect", 100000);
  auto h = RunHarness({"--download", "--host=" + once.host(), "--path=/r1", "--md5=ffff"});
  EXPECT_EQ("checking", h->Until("checking"));
  EXPECT_EQ("error -5", h->Until("error"));
  h->child.Wait();
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  EXPECT_FALSE(fs::exists(app_ / "temp/update.td"));
  ASSERT_TRUE(WaitUntil([&] { return EventTexts(rec_, "status").size() == 2; }));
  EXPECT_NE(std::string::npos, UpdaterLog().find("zip file md5: "));
}

class ForcedInstallTest : public ClientLinkTest {
 protected:
  // A second stand-in, named differently and in a folder of its own, serves the status pipe
  // while the client itself is ended for the install.
  int StartStatusPeer() {
    fs::create_directories(top_ / "peer");
    WriteConfig(top_ / "peer", peer_, /*command_pipe=*/false);
    fs::copy_file(STAND_IN_CLIENT, top_ / "peer" / peer_);
    unsetenv("STANDIN_NO_STATUS");
    int pid = StartStandIn(top_ / "peer" / peer_);
    setenv("STANDIN_NO_STATUS", "1", 1);
    return pid;
  }
};

TEST_F(ForcedInstallTest, DownloadVerifyEndUnpackTellAndRestart) {
  Nginx nginx(top_ / "nginx");
  std::string package = (nginx.root() / "update.zip").string();
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
  ASSERT_TRUE(ziptest::WriteZip(package, {E("version.txt", "2.1.0"), E("res\\big.bin", big)}));
  tamu::MD5_CTX md5;
  std::string data = ReadFile(package);
  md5.Update(data.data(), data.size());
  std::ofstream(app_ / "version.txt") << "2.0.3";

  StartStatusPeer();
  int old = StartStandIn(app_ / prog_);
  auto h =
      RunHarness({"--download", "--install", "--forced=1", "--host=" + nginx.host(),
                  "--path=/update.zip", "--md5=" + md5.FinalHex(), "--extract=" + app_.string(),
                  "--client=" + (app_ / prog_).string(), "--page=\"page=9&room=1\""});
  EXPECT_EQ("checking", h->Until("checking"));
  EXPECT_EQ("download ok", h->Until("download ok"));
  EXPECT_EQ("install done", h->Until("install done"));
  h->Until("disposed");
  h->child.Wait();

  // Ended before the download, unpacked, told, started again with the page-call parameter.
  EXPECT_EQ(old, waitpid(old, nullptr, WNOHANG));
  EXPECT_EQ("2.1.0", ReadFile(app_ / "version.txt"));
  EXPECT_EQ(big, ReadFile(app_ / "res/big.bin"));
  // Built beside the folder and switched in as one step: the old tree is the previous version,
  // and the package, installed, is not left for the launcher to install a second time.
  EXPECT_TRUE(fs::is_directory(top_ / ".app.update-previous"));
  EXPECT_EQ("2.0.3", ReadFile(top_ / ".app.update-previous/version.txt"));
  EXPECT_FALSE(fs::exists(top_ / ".app.update-stage"));
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  ASSERT_TRUE(WaitUntil([&] { return Starts(rec_).size() == 3; }));  // peer, old client, new client
  EXPECT_EQ((std::vector<std::string>{"msg1:1"}), EventTexts(rec_, "status"));
  EXPECT_EQ((std::vector<std::string>{"page=9&room=1"}), EventTexts(rec_, "arg"));
  std::string log = UpdaterLog();
  size_t kill = log.find("kill nelo client success.");
  size_t dl = log.find("download thread start");
  size_t ok = log.find("install success");
  EXPECT_NE(std::string::npos, log.find("update installed: switched in as one step"));
  size_t run =
      log.find("clientExePath: " + (app_ / prog_).string() + " pageCallParam: \"page=9&room=1\"");
  EXPECT_LT(dl, kill);
  EXPECT_NE(std::string::npos, ok);
  EXPECT_LT(ok, run);
}

TEST_F(ForcedInstallTest, UnpackThatKeepsFailingIsRetriedThenGivenUp) {
  StartStatusPeer();
  // The package is already in place; the target folder cannot be created (a file is in the way).
  ASSERT_TRUE(ziptest::WriteZip((app_ / "temp/update.zip").string(), {E("v.txt", "2")}));
  std::ofstream(top_ / "blocked") << "a file";
  auto start = Clock::now();
  auto h = RunHarness({"--install", "--forced=1", "--extract=" + (top_ / "blocked/app").string(),
                       "--client=" + (app_ / prog_).string(), "--page=after",
                       "--unpack-window=1500", "--unpack-pause=300"});
  EXPECT_EQ("install done", h->Until("install done"));
  h->child.Wait();
  EXPECT_GE(Clock::now() - start, 1500ms);
  std::string log = UpdaterLog();
  EXPECT_NE(std::string::npos, log.find("update install failed"));
  EXPECT_EQ(std::string::npos, log.find("install success"));
  // No "msg1:1", and the client is started all the same.
  ASSERT_TRUE(WaitUntil([&] { return Starts(rec_).size() == 2; }));
  EXPECT_TRUE(EventTexts(rec_, "status").empty());
  EXPECT_EQ((std::vector<std::string>{"after"}), EventTexts(rec_, "arg"));
}

}  // namespace

/*
 * Tests ServeUpdatePipe, WakeUpdatePipe and WritePipeBuf against real pipes. The fixture runs the
 * server loop on its own thread, shares stop_, ended_ and the cache name with the test body, and
 * collects each handed-over text under mu_. Logging goes to a file in a temporary tree, so Log can
 * search it. Tests send with retries through WritePipeBuf, then poll Texts; TearDown stops and
 * wakes a still-running server so its thread is always joined.
 */
#include "updater/client_link.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <easylogging++.h>
#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace tamu {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class UpdatePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tree_.str();
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    el::Configurations conf;
    conf.setToDefault();
    conf.set(el::Level::Global, el::ConfigurationType::Filename, dir_ + "/updater.log");
    conf.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
    conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureLogger("default", conf);
  }
  // Destroying a joinable std::thread terminates the program, so a server left running is stopped,
  // woken and joined here.
  void TearDown() override {
    if (thread_.joinable()) {
      stop_ = true;
      WakeUpdatePipe(cache_, ended_, &pipe_);
      thread_.join();
    }
  }

  void StartServer(const std::string& cache) {
    cache_ = cache;
    thread_ = std::thread([this] {
      // The cache name is read through this lambda on every pass, as ServeUpdatePipe requires.
      ServeUpdatePipe(
          &pipe_, stop_, [this] { return cache_; },
          [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mu_);
            texts_.push_back(text);
          });
      // Set only after ServeUpdatePipe returns; WakeUpdatePipe stops calling the pipe once it sees
      // this.
      ended_ = true;
    });
  }

  // Writes once the server's instance exists; the pipe is briefly absent between instances.
  void Send(const std::string& message) {
    // Up to 500 tries 10 ms apart, about 5 s.
    for (int i = 0; i < 500; ++i) {
      if (WritePipeBuf("CU_" + cache_, message)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "pipe never served";
  }

  std::vector<std::string> Texts(size_t want) {
    // Polls for up to about 3 s until at least want texts arrived, then returns a copy of what is
    // there, so a count assertion reports a shortfall instead of hanging.
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (texts_.size() >= want) return texts_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }

  std::string Log() {
    el::Loggers::flushAll();
    std::ifstream in(dir_ + "/updater.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testsupport::TempTree tree_{"client_link_test"};
  std::string dir_, cache_;
  platform::PipeServer pipe_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> texts_;
};

TEST_F(UpdatePipeTest, MessagesReplaceEmptyOnesDoNot) {
  StartServer("Cache1");
  std::string big(20000, 'b');
  Send("page=2");
  // Waits for each text before the next send, so the expected order holds.
  Texts(1);
  // The empty message is read but hands nothing over, so the next text counted is page=3.
  Send("");
  Send(std::string("page=3\0tail", 11));
  Texts(2);
  // Exactly kPipeReadMax bytes come through whole.
  Send(std::string(10240, 'a'));
  Texts(3);
  Send(big);
  std::vector<std::string> texts = Texts(4);
  ASSERT_EQ(4u, texts.size());
  EXPECT_EQ("page=2", texts[0]);
  EXPECT_EQ("page=3", texts[1]);  // the text ends at the first zero byte
  EXPECT_EQ(std::string(10240, 'a'), texts[2]);
  EXPECT_EQ(big.substr(0, 10240), texts[3]);  // the rest is lost with the instance
  EXPECT_NE(std::string::npos, Log().find("read pipe buffer: page=2"));
}

TEST_F(UpdatePipeTest, DisposalWakesAWaitingServerInAboutASecond) {
  StartServer("");  // a missing CacheName serves "CU_" alone, and is heard
  Send("x");
  ASSERT_EQ(1u, Texts(1).size());
  // Lets the server go back to waiting for its next client before stop is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop_ = true;
  auto start = Clock::now();
  WakeUpdatePipe(cache_, ended_, &pipe_);
  thread_.join();
  auto took = Clock::now() - start;
  EXPECT_TRUE(ended_);
  // WakeUpdatePipe pauses kWakeUpPauseMs after its first call before it checks ended_ again, so
  // one round takes about a second; under 2 s means one round sufficed.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST_F(UpdatePipeTest, DisposalIsBoundedWhenAClientNeverWrites) {
  StartServer("Silent");
  std::string path;
  int fd = -1;
  // Connects a raw Unix socket at the pipe's path, retrying for up to 5 s until the server's
  // instance exists, and never writes to it.
  for (int i = 0; i < 500 && fd < 0; ++i) {
    if (platform::PipeSocketPath("CU_Silent", &path) && fs::exists(path)) {
      fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      strcpy(addr.sun_path, path.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop_ = true;
  auto start = Clock::now();
  WakeUpdatePipe(cache_, ended_, &pipe_);
  thread_.join();
  auto took = Clock::now() - start;
  close(fd);
  EXPECT_TRUE(ended_);
  // kWakeUpRounds rounds of kWakeUpPauseMs, then the cancel, with 1.5 s of slack.
  EXPECT_LT(took, std::chrono::milliseconds(kWakeUpRounds * kWakeUpPauseMs + 1500));
}

TEST_F(UpdatePipeTest, NameHeldByAnotherServerEndsTheThread) {
  platform::PipeServer other;
  std::string err;
  // Holding the name makes the fixture server's Create fail, so ServeUpdatePipe ends on its first
  // pass without stop ever being set.
  ASSERT_TRUE(other.Create("\\\\.\\Pipe\\CU_Taken", platform::PipeMode::kByte, &err)) << err;
  std::atomic<bool> stop{false};
  auto start = Clock::now();
  EXPECT_TRUE(ServeUpdatePipe(
      &pipe_, stop, [] { return std::string("Taken"); }, [](const std::string&) {}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(UpdatePipeTest, WritePipeBufReportsMissingAndOverlongPipes) {
  // No server has this name, so the open fails and the log records it.
  EXPECT_FALSE(WritePipeBuf("LU_nobody", "msg1:0"));
  EXPECT_NE(std::string::npos, Log().find("pipe not exist."));
  // Served as a message-mode pipe: the writer falls back to that type.
  platform::PipeServer status;
  std::string err;
  ASSERT_TRUE(status.Create("LU_Pexa", platform::PipeMode::kMessage, &err)) << err;
  // The server side runs on another thread because Connect waits for the writer.
  auto got = std::async(std::launch::async, [&] {
    std::string data, e;
    status.Connect(&e);
    status.Read(512, &data, &e);
    return data;
  });
  EXPECT_TRUE(WritePipeBuf("LU_Pexa", "msg1:1"));
  EXPECT_EQ("msg1:1", got.get());
  EXPECT_NE(std::string::npos, Log().find("pass message to the pipe. name[\\\\.\\Pipe\\LU_Pexa]"));

  // 9 + 250 = 259 characters fit (as code points); one more reaches no pipe, not a cut name.
  std::string long_name = "LU_" + std::string(247, 'n');
  // 9 + 251 = 260 characters exceed kMaxPipeNameChars.
  EXPECT_FALSE(WritePipeBuf(long_name + "x", "msg1:0"));
}

}  // namespace
}  // namespace tamu

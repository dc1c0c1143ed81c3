/*
 * Checks the named-pipe layer end to end against real Unix sockets in a temporary runtime folder.
 * It covers the mapping from pipe names to socket paths, byte-mode and message-mode reads with
 * their size limits, and how empty messages differ from a hang-up. It also covers clean-up of
 * socket and lock files, the one-client-per-instance rule, Cancel and the take-over of stale
 * sockets. Each test drives a PipeServer member from the test thread, or from an async thread
 * through ServeOnce, against PipeWrite, PipeCall or a hand-made socket client.
 */
#include "platform/named_pipe.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tree_.str();
    // Pipe sockets resolve under this variable, so each test gets its own named-pipes folder
    // inside the temporary tree, as the expected paths in SocketPaths show.
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }

  // Serves one instance and returns what one read of at most max bytes gave ("<fail>" when the
  // read failed).
  std::future<std::string> ServeOnce(const std::string& name, PipeMode mode, size_t max) {
    std::string err;
    // Create runs on the calling thread before the async task starts, so the socket already
    // listens when the test's client connects and the client cannot race it.
    EXPECT_TRUE(server_.Create(name, mode, &err)) << err;
    // Connect, Read and Close run on the async thread; the test collects the result with get(),
    // which also joins that thread.
    return std::async(std::launch::async, [this, max] {
      std::string data, err;
      if (!server_.Connect(&err)) return std::string("<fail>");
      if (!server_.Read(max, &data, &err)) data = "<fail>";
      server_.Close();
      return data;
    });
  }

  // Declared before dir_ so the tree exists when SetUp reads its path.
  testsupport::TempTree tree_{"pipe_test"};
  std::string dir_;
  PipeServer server_;
};

TEST_F(NamedPipeTest, SocketPaths) {
  std::string p;
  ASSERT_TRUE(PipeSocketPath("\\\\.\\PIPE\\CU_x", &p));
  EXPECT_EQ(dir_ + "/named-pipes/CU_x", p);
  ASSERT_TRUE(PipeSocketPath("\\\\.\\pipe\\LU_y", &p));
  EXPECT_EQ(dir_ + "/named-pipes/LU_y", p);
  ASSERT_TRUE(PipeSocketPath("plain", &p));
  EXPECT_EQ(dir_ + "/named-pipes/plain", p);
  // A name that already starts with '/' is used as the socket path as it stands, without the
  // runtime folder.
  ASSERT_TRUE(PipeSocketPath("/abs/sock", &p));
  EXPECT_EQ("/abs/sock", p);
  EXPECT_FALSE(PipeSocketPath("\\\\.\\pipe\\", &p));  // no name: nothing can match
  // On Linux sun_path has 108 bytes, so "/" plus 107 letters, 108 bytes, leaves no room for the
  // terminating NUL and is refused, while "/" plus 106 letters, 107 bytes, fits.
  EXPECT_FALSE(PipeSocketPath("/" + std::string(107, 'a'), &p));
  EXPECT_TRUE(PipeSocketPath("/" + std::string(106, 'a'), &p));
}

TEST_F(NamedPipeTest, ByteModeReadsOneWriteUpToTheLimit) {
  struct Case {
    size_t sent, want;
  } cases[] = {{1, 1}, {10240, 10240}, {20000, 10240}, {70000, 10240}};
  for (const Case& c : cases) {
    auto got = ServeOnce("CU_bytes", PipeMode::kByte, 10240);
    std::string msg(c.sent, 'x');
    // The repeating a..z pattern makes a cut at the wrong offset show up as a mismatch, which a
    // run of equal letters would hide.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = 'a' + i % 26;
    bool written = false;
    std::string err;
    EXPECT_TRUE(PipeWrite("\\\\.\\pipe\\CU_bytes", msg, &written, &err)) << err;
    EXPECT_EQ(msg.substr(0, c.want), got.get()) << c.sent;
  }
  // The folder that holds the sockets is private.
  struct stat st;
  ASSERT_EQ(0, stat((dir_ + "/named-pipes").c_str(), &st));
  // Only the owner may enter the socket folder: the permission bits must be exactly 0700.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // The socket file goes with the instance.
  EXPECT_FALSE(fs::exists(dir_ + "/named-pipes/CU_bytes"));
}

TEST_F(NamedPipeTest, EmptyWriteReadsNothing) {
  auto got = ServeOnce("CU_empty", PipeMode::kByte, 10240);
  // PipeWrite accepts null outputs for both the written flag and the error.
  EXPECT_TRUE(PipeWrite("CU_empty", "", nullptr, nullptr));
  // An empty byte-mode write carries no bytes, so the server's one read fails and ServeOnce
  // reports "<fail>".
  EXPECT_EQ("<fail>", got.get());
}

TEST_F(NamedPipeTest, EmptyMessagesAreMessagesOnlyAHangUpEndsTheConnection) {
  std::string err;
  ASSERT_TRUE(server_.Create("vpp_cmd", PipeMode::kMessage, &err)) << err;
  std::string path;
  ASSERT_TRUE(PipeSocketPath("vpp_cmd", &path));
  // SOCK_SEQPACKET matches the message-mode server; each send below becomes one packet, even an
  // empty one.
  int client = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // Everything is queued and the client gone before the first read: the empty messages still
  // read as messages while others wait behind them.
  for (const char* m : {"", "setenabled##1##1", "", "quit"}) {
    // send of an empty packet returns 0, which still equals strlen("").
    ASSERT_EQ(static_cast<ssize_t>(strlen(m)), send(client, m, strlen(m), MSG_NOSIGNAL));
  }
  // The client closes before the server accepts, so the connection and all four packets wait in
  // the queue.
  close(client);
  ASSERT_TRUE(server_.Connect(&err)) << err;
  for (const char* want : {"", "setenabled##1##1", "", "quit"}) {
    // The marker proves that Read really overwrites data for an empty message, rather than leaving
    // the buffer untouched.
    std::string data = "<untouched>";
    EXPECT_TRUE(server_.Read(2048, &data, &err)) << want << ": " << err;
    EXPECT_EQ(want, data);
  }
  std::string data;
  // Only here, after the last packet, does Read return false: end-of-stream is told apart from a
  // zero-length message.
  EXPECT_FALSE(server_.Read(2048, &data, &err));  // the hang-up
  server_.Close();
}

TEST_F(NamedPipeTest, AClosedOrRefusedInstanceLeavesNoFileBehind) {
  std::string err;
  ASSERT_TRUE(server_.Create("CU_gone", PipeMode::kMessage, &err)) << err;
  // A live instance keeps a "<name>.lock" file beside its socket; after Close the folder must be
  // empty.
  EXPECT_TRUE(fs::exists(dir_ + "/named-pipes/CU_gone.lock"));
  server_.Close();
  EXPECT_TRUE(fs::is_empty(dir_ + "/named-pipes"));
  // A name taken by a plain file is refused, and only that file stays.
  testsupport::WriteFile(dir_ + "/named-pipes/CU_file", "x");
  // A regular file under the pipe's name is neither replaced nor removed, and the refused Create
  // adds no lock file of its own.
  EXPECT_FALSE(server_.Create("CU_file", PipeMode::kMessage, &err));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ + "/named-pipes"))
    left.push_back(e.path().filename());
  EXPECT_EQ(std::vector<std::string>{"CU_file"}, left);
}

TEST_F(NamedPipeTest, MissingPipeAndTooLongNameCannotBeOpened) {
  std::string err;
  // These fail in turn for three reasons: no server listens on that name, 200 bytes cannot fit a
  // socket path, and a pipe prefix with no name after it.
  EXPECT_FALSE(PipeWrite("LU_nobody", "msg1:0", nullptr, &err));
  std::string long_name(200, 'n');
  EXPECT_FALSE(PipeWrite(long_name, "x", nullptr, &err));
  EXPECT_FALSE(server_.Create(long_name, PipeMode::kByte, &err));
  EXPECT_FALSE(PipeWrite("\\\\.\\pipe\\", "x", nullptr, &err));
}

TEST_F(NamedPipeTest, WriterFallsBackToMessageModeServer) {
  // A message-mode server with a 512-byte read; PipeWrite reaches it and sets *written.
  auto got = ServeOnce("LU_msg", PipeMode::kMessage, 512);
  bool written = false;
  EXPECT_TRUE(PipeWrite("LU_msg", "msg1:1", &written, nullptr));
  EXPECT_TRUE(written);
  EXPECT_EQ("msg1:1", got.get());

  // A message longer than the read is cut.
  got = ServeOnce("LU_msg", PipeMode::kMessage, 4);
  EXPECT_TRUE(PipeWrite("LU_msg", "msg1:1", &written, nullptr));
  EXPECT_EQ("msg1", got.get());
}

TEST_F(NamedPipeTest, ConnectedInstanceIsBusyForOthers) {
  std::string err;
  ASSERT_TRUE(server_.Create("CU_busy", PipeMode::kByte, &err)) << err;
  // A client that connects and stays silent.
  std::string path;
  ASSERT_TRUE(PipeSocketPath("CU_busy", &path));
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  // This silent client fills the single pending slot of the instance before the server has called
  // Connect.
  ASSERT_EQ(0, connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // One client may wait for the instance; a second one finds it busy rather than being queued.
  EXPECT_FALSE(PipeWrite("CU_busy", "early", nullptr, &err));
  ASSERT_TRUE(server_.Connect(&err)) << err;
  // After Connect accepts the silent client, the instance is taken, so a later writer is still
  // refused.
  EXPECT_FALSE(PipeWrite("CU_busy", "late", nullptr, &err));

  // Cancel frees a read that would wait forever.
  auto read = std::async(std::launch::async, [this] {
    std::string data, e;
    return server_.Read(10240, &data, &e);
  });
  // The silent client never writes, so Read must still block 200 ms later; this proves the read is
  // truly waiting.
  EXPECT_EQ(std::future_status::timeout, read.wait_for(std::chrono::milliseconds(200)));
  server_.Cancel();
  ASSERT_EQ(std::future_status::ready, read.wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(read.get());
  close(silent);
  server_.Close();
  // After Cancel the server object refuses further Create calls, even once Close has run.
  EXPECT_FALSE(server_.Create("CU_busy", PipeMode::kByte, &err));  // cancelled for good
}

TEST_F(NamedPipeTest, CancelEndsAWaitForAClient) {
  std::string err;
  ASSERT_TRUE(server_.Create("CU_wait", PipeMode::kByte, &err)) << err;
  auto conn = std::async(std::launch::async, [this] {
    std::string e;
    return server_.Connect(&e);
  });
  // No client ever connects, so Connect must still be blocked after 100 ms before Cancel is tried.
  EXPECT_EQ(std::future_status::timeout, conn.wait_for(std::chrono::milliseconds(100)));
  server_.Cancel();
  ASSERT_EQ(std::future_status::ready, conn.wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(conn.get());
}

TEST_F(NamedPipeTest, LiveServerKeepsItsNameStaleSocketIsReplaced) {
  std::string err;
  ASSERT_TRUE(server_.Create("CU_one", PipeMode::kByte, &err)) << err;
  PipeServer second;
  // A second server cannot take a name while the first instance lives; after Close the same name
  // is free again.
  EXPECT_FALSE(second.Create("CU_one", PipeMode::kByte, &err));
  server_.Close();
  EXPECT_TRUE(second.Create("CU_one", PipeMode::kByte, &err)) << err;
  second.Close();

  // A socket file whose server is gone (bound, then closed without removing the file).
  std::string path;
  ASSERT_TRUE(PipeSocketPath("CU_stale", &path));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path.c_str());
  // A foreign socket bound and listening on the path; the server layer must treat it as live and
  // refuse the name.
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(fd, 1));
  // While that foreign server listens, its name is not taken over.
  EXPECT_FALSE(second.Create("CU_stale", PipeMode::kByte, &err));
  close(fd);
  // Closing the descriptor leaves the socket file in place, a stale file with nobody listening,
  // which Create then replaces.
  ASSERT_TRUE(fs::exists(path));
  auto got = ServeOnce("CU_stale", PipeMode::kByte, 100);
  EXPECT_TRUE(PipeWrite("CU_stale", "hello", nullptr, &err)) << err;
  EXPECT_EQ("hello", got.get());
}

TEST_F(NamedPipeTest, CallAndCloseReturnsWhenTheServerCloses) {
  auto got = ServeOnce("CU_call", PipeMode::kByte, 10240);
  std::string reply, err;
  auto start = std::chrono::steady_clock::now();
  // The server reads the request and closes without replying; PipeCall must return true with an
  // empty reply well before the 5000 ms limit.
  EXPECT_TRUE(PipeCall("CU_call", "ExitPipe", 512, 5000, &reply, &err)) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ("", reply);
  EXPECT_EQ("ExitPipe", got.get());
  // ServeOnce has already closed the instance and its socket file is gone, so a second call finds
  // no server and fails.
  EXPECT_FALSE(PipeCall("CU_call", "ExitPipe", 512, 1, &reply, &err));
}

}  // namespace
}  // namespace platform

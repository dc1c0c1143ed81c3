#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "common/testing/test_support.h"
#include "platform/file_info.h"
#include "platform/process_spawn.h"

namespace {

using platform::MutexWait;
using platform::NamedMutex;

// A child process that takes the mutex, reports "taken", then waits for one command byte:
// 'r' releases in order and exits, 'x' exits holding the lock (abandoned), 'd' releases after
// a delay given in the second byte (tenths of a second) by exiting.
class Holder {
 public:
  explicit Holder(const std::string& name) {
    int to_child[2], to_parent[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(to_parent), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(to_parent[0]);
      NamedMutex m(name);
      char ok = m.Wait(5000) == MutexWait::kTimeout ? 'n' : 'y';
      if (write(to_parent[1], &ok, 1) != 1) _exit(3);
      char cmd = 0;
      if (read(to_child[0], &cmd, 1) != 1) _exit(4);
      if (cmd == 'r') m.Release();
      if (cmd == 'd') usleep(300 * 1000);
      _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);
    cmd_fd_ = to_child[1];
    char ok = 0;
    EXPECT_EQ(read(to_parent[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(to_parent[0]);
  }
  ~Holder() { Finish('x'); }
  // Sends the command; waits for the child's end unless the command ends it later.
  void Send(char cmd) {
    if (cmd_fd_ < 0) return;
    EXPECT_EQ(write(cmd_fd_, &cmd, 1), 1);
    close(cmd_fd_);
    cmd_fd_ = -1;
  }
  void Finish(char cmd) {
    Send(cmd);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int cmd_fd_ = -1;
};

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", tmp_.str().c_str(), 1); }
  testsupport::TempTree tmp_;
};

TEST_F(NamedMutexTest, HeldByAnotherProcessTimesOutThenOrderlyRelease) {
  Holder holder("MOLV_AutoUpdate");
  EXPECT_TRUE(NamedMutex::IsHeld("MOLV_AutoUpdate"));
  EXPECT_TRUE(platform::Exists(tmp_.str() + "/named-mutexes/MOLV_AutoUpdate.lock"));
  NamedMutex m("MOLV_AutoUpdate");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(m.Wait(300), MutexWait::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(m.Wait(0), MutexWait::kTimeout);
  holder.Finish('r');
  EXPECT_FALSE(NamedMutex::IsHeld("MOLV_AutoUpdate"));
  EXPECT_EQ(m.Wait(0), MutexWait::kAcquired);
  EXPECT_TRUE(m.held());
}

TEST_F(NamedMutexTest, HolderThatDiesLeavesItAbandoned) {
  {
    Holder holder("m1");
    holder.Finish('x');
  }
  // The lock file outlives its holder, but nobody holds the mutex.
  EXPECT_TRUE(platform::Exists(NamedMutex::LockPath("m1")));
  EXPECT_FALSE(NamedMutex::IsHeld("m1"));
  NamedMutex m("m1");
  EXPECT_EQ(m.Wait(0), MutexWait::kAbandoned);
  m.Release();
  NamedMutex again("m1");
  EXPECT_EQ(again.Wait(0), MutexWait::kAcquired);
}

TEST_F(NamedMutexTest, WaiterTakesOverWhenHolderEnds) {
  Holder holder("{5D2E7A41-9C3B-4F08-A6D1-73B0E2C94F15}");
  holder.Send('d');  // the child ends about 300 ms from now, still holding the lock
  NamedMutex m("{5D2E7A41-9C3B-4F08-A6D1-73B0E2C94F15}");
  EXPECT_EQ(m.Wait(10000), MutexWait::kAbandoned);
  holder.Finish('x');
}

TEST_F(NamedMutexTest, NamesAndSameProcess) {
  EXPECT_FALSE(NamedMutex::IsHeld("never-created"));
  EXPECT_FALSE(platform::Exists(NamedMutex::LockPath("never-created")));
  EXPECT_EQ(NamedMutex::LockPath("a/b"), tmp_.str() + "/named-mutexes/a_b.lock");
  NamedMutex a("a/b");
  EXPECT_EQ(a.Wait(0), MutexWait::kAcquired);
  EXPECT_TRUE(NamedMutex::IsHeld("a/b"));
  // A second handle, even in the same process, does not get a held mutex.
  NamedMutex b("a/b");
  EXPECT_EQ(b.Wait(50), MutexWait::kTimeout);
  a.Release();
  EXPECT_EQ(b.Wait(0), MutexWait::kAcquired);
}

// The launcher hands its install lock to the watcher it starts: the lock never lapses, and ends
// with the last holder.
TEST_F(NamedMutexTest, HeldLockHandedToAProgramWeStart) {
  auto held_by_child = std::make_unique<NamedMutex>("install");
  ASSERT_EQ(held_by_child->Wait(0), MutexWait::kAcquired);
  platform::SpawnSpec spec;
  spec.argv = {"/bin/sleep", "0.5"};
  spec.pass_fd = held_by_child->fd();
  int pid = 0;
  ASSERT_EQ(platform::SpawnProgram(spec, &pid), 0);
  held_by_child->HandedOver();
  held_by_child.reset();  // our descriptor closes; the child's copy holds the lock on
  EXPECT_TRUE(NamedMutex::IsHeld("install"));
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(NamedMutex::IsHeld("install"));

  // The receiving side adopts only a descriptor of this mutex's own lock file.
  NamedMutex giver("install");
  ASSERT_EQ(giver.Wait(0), MutexWait::kAbandoned) << "the child ended holding it";
  NamedMutex taker("install"), wrong("other");
  EXPECT_FALSE(wrong.Adopt(dup(giver.fd())));
  EXPECT_TRUE(taker.Adopt(dup(giver.fd())));
  giver.HandedOver();
  EXPECT_TRUE(taker.held());
  taker.Release();
  EXPECT_FALSE(NamedMutex::IsHeld("install"));
}

TEST_F(NamedMutexTest, UnusableFolderFails) {
  std::string blocker = tmp_.str() + "/file";
  FILE* f = fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  setenv("XDG_RUNTIME_DIR", blocker.c_str(), 1);  // a file where the folder should be
  NamedMutex m("x");
  std::string err;
  EXPECT_FALSE(m.Open(&err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(m.Wait(0), MutexWait::kFailed);
}

}  // namespace

/*
 * Exercises NamedSemaphore across objects, threads and forked processes: the name rule,
 * create-or-open semantics that keep the first counts, and refusal of releases past the maximum.
 * It also checks waits that survive signals, that no file is left after sem_unlink, and a
 * multi-process release race. Names made by a test are gathered in a Names guard, whose destructor
 * unlinks them even when an assertion ends the test early.
 */
#include "platform/named_semaphore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "common/testing/test_support.h"
#include "platform/shared_memory.h"

namespace {

using platform::NamedSemaphore;
using platform::SemaphoreWait;
using platform::SharedMemory;

std::string UniqueName(const std::string& tag) {
  std::random_device rd;
  // The process id and a random number keep parallel or repeated runs from sharing a semaphore;
  // the '/' in the prefix exercises the mapping to '_'.
  return "qoru-test/" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// Removes the names a test made, whatever happens.
struct Names {
  std::vector<std::string> sems, maps;
  ~Names() {
    for (auto& n : sems) NamedSemaphore::Unlink(n);
    for (auto& n : maps) SharedMemory::Unlink(n);
  }
};

TEST(NamedSemaphoreTest, NameRule) {
  std::string sys;
  ASSERT_TRUE(NamedSemaphore::SystemName("a/b//c", &sys));
  // Each '/' is replaced separately, so "//" becomes "__", and the leading '/' is added.
  EXPECT_EQ(sys, "/a_b__c");
  EXPECT_FALSE(NamedSemaphore::SystemName("", &sys));
  // 300 bytes plus the 4-byte "sem." prefix exceed NAME_MAX (255 on Linux).
  EXPECT_FALSE(NamedSemaphore::SystemName(std::string(300, 'x'), &sys));
}

TEST(NamedSemaphoreTest, CreateOrOpenKeepsTheFirstCountsAndEnforcesTheMaximum) {
  Names names;
  std::string name = UniqueName("counts");
  names.sems.push_back(name);
  NamedSemaphore a, b;
  std::string err;
  ASSERT_TRUE(a.Open(name, 0, 1, &err)) << err;
  // The second opener's initial count does not reset the existing semaphore.
  ASSERT_TRUE(b.Open(name, 1, 1, &err)) << err;
  // b's initial count of 1 is ignored because the semaphore already exists with count 0.
  EXPECT_EQ(b.Value(), 0);
  EXPECT_EQ(b.Wait(0), SemaphoreWait::kTimeout);

  EXPECT_TRUE(a.Release(1, &err)) << err;
  // The count is now 1, and 1 + 1 would pass the maximum of 1; b shares a's count and maximum.
  EXPECT_FALSE(b.Release(1, &err));  // would make 2 of at most 1
  EXPECT_EQ(a.Value(), 1);
  EXPECT_EQ(b.Wait(-1), SemaphoreWait::kAcquired);
  EXPECT_EQ(a.Value(), 0);

  NamedSemaphore c;
  std::string name3 = UniqueName("three");
  names.sems.push_back(name3);
  ASSERT_TRUE(c.Open(name3, 1, 3, &err)) << err;
  // With count 1 and maximum 3, a release of 3 would give 4 and is refused as a whole; a release
  // of 2 gives exactly 3.
  EXPECT_FALSE(c.Release(3, &err));  // 1 + 3 > 3: refused whole
  EXPECT_EQ(c.Value(), 1);
  EXPECT_TRUE(c.Release(2, &err));
  EXPECT_EQ(c.Value(), 3);
  EXPECT_FALSE(c.Release(0, &err));
}

TEST(NamedSemaphoreTest, NothingOutlivesTheNameRemovedBySemUnlink) {
  // A client removes its semaphores with sem_unlink, not through this layer: no file of ours
  // may stay behind in the runtime folder (or anywhere).
  testsupport::TempTree runtime("sem_runtime");
  // Release takes its lock on the semaphore's own /dev/shm file, so this runtime folder must stay
  // empty.
  setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  std::string name = UniqueName("leftover");
  std::string err, sys;
  {
    NamedSemaphore a, b;
    ASSERT_TRUE(a.Open(name, 0, 1, &err)) << err;
    ASSERT_TRUE(b.Open(name, 0, 1, &err)) << err;
    EXPECT_TRUE(a.Release(1, &err)) << err;
    // b sees the count of 1 that a raised, so its release would pass the maximum.
    EXPECT_FALSE(b.Release(1, &err));
    sys = a.system_name();
  }
  // The name is removed directly, not through Unlink, to show that the lock needs no clean-up of
  // its own.
  ASSERT_EQ(0, sem_unlink(sys.c_str()));
  EXPECT_TRUE(std::filesystem::is_empty(runtime.path()));
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/sem." + sys.substr(1)));
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(NamedSemaphoreTest, BadCountsAndClosedObjectsFail) {
  NamedSemaphore s;
  std::string err;
  EXPECT_FALSE(s.Open(UniqueName("bad"), 2, 1, &err));
  EXPECT_FALSE(s.Open(UniqueName("bad"), -1, 1, &err));
  EXPECT_FALSE(s.Open(UniqueName("bad"), 0, 0, &err));
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.Release(1, &err));
  EXPECT_EQ(s.Wait(0), SemaphoreWait::kFailed);
}

void OnSignal(int) {}

TEST(NamedSemaphoreTest, SignalsDoNotEndAWait) {
  Names names;
  std::string name = UniqueName("eintr");
  names.sems.push_back(name);
  NamedSemaphore s;
  std::string err;
  ASSERT_TRUE(s.Open(name, 0, 1, &err)) << err;
  struct sigaction sa = {}, old = {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: sem_wait returns EINTR
  sigaction(SIGUSR1, &sa, &old);
  // The waiting thread is the test's main thread, so the signals interrupt its sem_wait.
  pthread_t waiter = pthread_self();
  std::atomic<bool> done{false};
  // The poker sends up to five signals about 20 ms apart, then releases through another object;
  // only that release may end the wait.
  std::thread poker([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      pthread_kill(waiter, SIGUSR1);
      usleep(20 * 1000);
    }
    NamedSemaphore other;
    std::string e;
    if (other.Open(name, 0, 1, &e)) other.Release(1, &e);
  });
  EXPECT_EQ(s.Wait(-1), SemaphoreWait::kAcquired);
  done = true;
  poker.join();
  // Timed waits go on after a signal as well and end by the deadline.
  std::thread poker2([&] { pthread_kill(waiter, SIGUSR1); });
  EXPECT_EQ(s.Wait(200), SemaphoreWait::kTimeout);
  poker2.join();
  sigaction(SIGUSR1, &old, nullptr);
}

// Several processes release one semaphore of maximum 1 while this one takes: the count never
// passes the maximum, and every successful release is matched by one take or by the final count.
TEST(NamedSemaphoreTest, ReleasesFromManyProcessesNeverPassTheMaximum) {
  Names names;
  std::string name = UniqueName("race");
  names.sems.push_back(name);
  NamedSemaphore s;
  std::string err;
  ASSERT_TRUE(s.Open(name, 0, 1, &err)) << err;
  constexpr int kChildren = 4, kTries = 300;
  int report[2];
  // Each child writes its count of successful releases into this pipe; the parent sums them after
  // all children have ended.
  ASSERT_EQ(pipe(report), 0);
  std::vector<pid_t> kids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      NamedSemaphore mine;
      std::string e;
      int ok = 0;
      if (mine.Open(name, 0, 1, &e)) {
        // Each of the 4 children tries 300 releases of 1, and with a maximum of 1 most of them are
        // refused.
        for (int i = 0; i < kTries; ++i) ok += mine.Release(1, &e) ? 1 : 0;
      }
      (void)!write(report[1], &ok, sizeof(ok));
      _exit(0);
    }
    kids.push_back(pid);
  }
  close(report[1]);
  int taken = 0, max_seen = 0;
  for (int finished = 0; finished < kChildren;) {
    // The count is sampled before each take, to catch any moment when it stands above the maximum.
    max_seen = std::max(max_seen, s.Value());
    if (s.Wait(1) == SemaphoreWait::kAcquired) ++taken;
    int st;
    for (pid_t& k : kids) {
      if (k > 0 && waitpid(k, &st, WNOHANG) == k) {
        // A reaped child is marked -1 so that waitpid is never asked about its id again.
        k = -1;
        ++finished;
      }
    }
  }
  int released = 0, ok = 0;
  while (read(report[0], &ok, sizeof(ok)) == sizeof(ok)) released += ok;
  close(report[0]);
  EXPECT_LE(max_seen, 1);
  EXPECT_LE(s.Value(), 1);
  // Every successful release was either taken by this process or is still in the final count.
  EXPECT_EQ(released, taken + s.Value());
  EXPECT_GT(released, 0);
}

}  // namespace

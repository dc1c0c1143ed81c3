#include "vpp/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace {

using qoru::CommandQueue;
using Result = CommandQueue::PushResult;

// Jobs record their number; job 0 holds the thread until released, so that the others wait.
class CommandQueueTest : public testing::Test {
 protected:
  std::function<void()> Job(int n) {
    return [this, n] {
      if (n == 0) {
        started_ = true;
        while (!release_) std::this_thread::yield();
      }
      std::lock_guard<std::mutex> lock(mu_);
      ran_.push_back(n);
    };
  }
  std::vector<int> Ran() {
    std::lock_guard<std::mutex> lock(mu_);
    return ran_;
  }

  std::atomic<bool> started_{false}, release_{false};
  std::mutex mu_;
  std::vector<int> ran_;
};

TEST_F(CommandQueueTest, JobsRunInOrderAndAFullQueueDropsTheOldestWaiting) {
  CommandQueue queue(2);
  EXPECT_EQ(queue.Push(Job(0)), Result::kQueued);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started_.load(); }));
  EXPECT_EQ(queue.Push(Job(1)), Result::kQueued);
  EXPECT_EQ(queue.Push(Job(2)), Result::kQueued);
  EXPECT_EQ(queue.Push(Job(3)), Result::kOldestDropped);  // 1 goes
  release_ = true;
  queue.Drain();
  EXPECT_EQ(Ran(), (std::vector<int>{0, 2, 3}));
}

// A flood is one run of drops until the jobs have caught up, also while a job that ends frees a
// place now and then (the host link logs the first drop of a run only: before, it ended the run
// whenever a push found a free place, and logged once per job that ran during the flood).
TEST_F(CommandQueueTest, DropsAreOneRunUntilTheQueueRunsEmpty) {
  // Each job starts, then waits for a permit.
  std::atomic<int> started{0}, permits{0};
  auto held = [&](int n) {
    return [this, &started, &permits, n] {
      ++started;
      while (permits.load() <= 0) std::this_thread::yield();
      --permits;
      std::lock_guard<std::mutex> lock(mu_);
      ran_.push_back(n);
    };
  };
  CommandQueue queue(2);
  queue.Push(held(0));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load() == 1; }));
  EXPECT_EQ(queue.Push(held(1)), Result::kQueued);
  EXPECT_EQ(queue.Push(held(2)), Result::kQueued);
  EXPECT_EQ(queue.Push(held(3)), Result::kOldestDropped);  // 1 goes: the run starts
  permits = 1;                                             // 0 ends, 2 starts: a free place
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load() == 2; }));
  EXPECT_EQ(queue.Push(held(4)), Result::kQueued);
  EXPECT_EQ(queue.Push(held(5)), Result::kOldestDroppedAgain);  // 3 goes: the same run
  permits = 3;
  queue.Drain();
  EXPECT_EQ(Ran(), (std::vector<int>{0, 2, 4, 5}));
  // Caught up: the next flood is a run of its own.
  queue.Push(held(6));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load() == 5; }));
  queue.Push(held(7));
  queue.Push(held(8));
  EXPECT_EQ(queue.Push(held(9)), Result::kOldestDropped);
  permits = 3;
  queue.Drain();
}

TEST_F(CommandQueueTest, CloseDropsWhatWaitsAfterTheRunningJobAndRefusesMore) {
  CommandQueue queue(8);
  queue.Push(Job(0));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started_.load(); }));
  queue.Push(Job(1));
  queue.Push(Job(2));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release_ = true;
  });
  EXPECT_EQ(queue.Close(), 2u);  // returns once job 0 has ended
  releaser.join();
  EXPECT_EQ(Ran(), (std::vector<int>{0}));
  EXPECT_EQ(queue.Push(Job(4)), Result::kClosed);
  queue.Drain();  // a closed queue does not hold anyone
  queue.Open();
  EXPECT_EQ(queue.Push(Job(5)), Result::kQueued);
  queue.Drain();
  EXPECT_EQ(Ran(), (std::vector<int>{0, 5}));
}

}  // namespace

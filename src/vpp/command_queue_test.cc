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
  EXPECT_EQ(queue.Push(Job(3)), Result::kQueuedOldestDropped);  // 1 goes
  release_ = true;
  queue.Drain();
  EXPECT_EQ(Ran(), (std::vector<int>{0, 2, 3}));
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

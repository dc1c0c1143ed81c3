/*
 * Runs pushed jobs one at a time, in push order, on a worker thread that Push starts on first use.
 * One mutex guards the deque and flags; wake_ rouses the worker and idle_ releases Drain. Close
 * clears waiting jobs and joins the worker; after Open, the next Push starts a new thread.
 */
#include "vpp/command_queue.h"

#include <utility>

namespace qoru {

CommandQueue::CommandQueue(size_t capacity) : capacity_(capacity) {}

CommandQueue::~CommandQueue() { Close(); }

CommandQueue::PushResult CommandQueue::Push(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return PushResult::kClosed;
  PushResult result = PushResult::kQueued;
  // With capacity 2 and two jobs waiting, a third push drops the front one; dropping_ then stays
  // set until Run empties the queue.
  if (jobs_.size() >= capacity_) {
    jobs_.pop_front();
    result = dropping_ ? PushResult::kOldestDroppedAgain : PushResult::kOldestDropped;
    dropping_ = true;
  }
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread(&CommandQueue::Run, this);
  wake_.notify_one();
  return result;
}

void CommandQueue::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return closed_ || (jobs_.empty() && !running_job_); });
}

size_t CommandQueue::Close() {
  std::thread thread;
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped = jobs_.size();
    jobs_.clear();
    dropping_ = false;
    // Joined outside the lock, because the worker must relock mu_ after its current job before it
    // can see closed_.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  idle_.notify_all();
  if (thread.joinable()) thread.join();
  return dropped;
}

void CommandQueue::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = false;
}

void CommandQueue::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
    if (closed_) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_job_ = true;
    // Unlocked while the job runs, so Push and Close never wait on it.
    lock.unlock();
    job();
    lock.lock();
    running_job_ = false;
    if (jobs_.empty()) {
      dropping_ = false;
      idle_.notify_all();
    }
  }
  running_job_ = false;
}

}  // namespace qoru

// The host's effect commands, applied in order on a thread of their own, so that the pipe thread
// goes on reading while a sticker package or a filter file loads: "quit" is seen at once, not
// after every change sent before it.
#ifndef QORU_VPP_COMMAND_QUEUE_H_
#define QORU_VPP_COMMAND_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qoru {

class CommandQueue {
 public:
  // At most `capacity` commands wait; a full queue drops its oldest waiting command.
  explicit CommandQueue(size_t capacity);
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // A full queue drops its oldest waiting job for the new one. Drops come in runs: a run starts
  // with the first drop and lasts until the queue has run empty (the jobs caught up), so that a
  // flood is reported once however long it lasts, also while jobs that run free a place now
  // and then.
  enum class PushResult { kQueued, kOldestDropped, kOldestDroppedAgain, kClosed };
  // Queues `job` (the thread starts on first use). Never blocks on the jobs themselves.
  // kOldestDropped: the first drop of a run; kOldestDroppedAgain: a later one of the same run.
  PushResult Push(std::function<void()> job);
  // Returns once every job queued so far has run (or the queue was closed).
  void Drain();
  // Drops the waiting jobs, waits for the one that runs, ends the thread and refuses later
  // jobs until Open(). Returns how many waiting jobs were dropped.
  size_t Close();
  void Open();

 private:
  void Run();

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable wake_;  // a job came, or the queue closed
  std::condition_variable idle_;  // the queue ran empty
  std::deque<std::function<void()>> jobs_;
  bool running_job_ = false;
  bool closed_ = false;
  bool dropping_ = false;  // a run of drops goes on: the queue has not run empty since
  std::thread thread_;
};

}  // namespace qoru

#endif  // QORU_VPP_COMMAND_QUEUE_H_

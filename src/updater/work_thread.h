// ThreadBase: holds the one thread that runs an object's ThreadProcMain.
#ifndef QORU_UPDATER_WORK_THREAD_H_
#define QORU_UPDATER_WORK_THREAD_H_

#include <atomic>
#include <cstdint>
#include <thread>

class ThreadBase {
 public:
  ThreadBase() = default;
  // A derived class whose ThreadProcMain may still run must end it in its own destructor
  // (EndThread): the thread calls into the derived object.
  virtual ~ThreadBase();
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;

  virtual void ThreadProcMain() = 0;

  // Starts a thread that runs ThreadProc, only when none runs ("the handle is empty").
  bool StartThread();
  // True while a thread runs ThreadProc; the thread clears it itself when it is done.
  bool IsRunning() const { return running_; }
  uint32_t thread_id() const { return thread_id_; }

  // The thread routine: ThreadProcMain, the log line, then the handle is cleared.
  uint32_t ThreadProc();

 protected:
  // Waits for a running thread to return (the derived class first makes it return soon).
  void EndThread();

 private:
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

#endif  // QORU_UPDATER_WORK_THREAD_H_

#include "updater/work_thread.h"

#include <easylogging++.h>

ThreadBase::~ThreadBase() { EndThread(); }

bool ThreadBase::StartThread() {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // a finished earlier run
  running_ = true;
  thread_ = std::thread([this] { ThreadProc(); });
  return true;
}

uint32_t ThreadBase::ThreadProc() {
  // The id only tells runs apart; nothing looks the thread up by it.
  static std::atomic<uint32_t> next_id{1};
  thread_id_ = next_id++;
  ThreadProcMain();
  LOG(INFO) << "downdload thread finish";
  thread_id_ = 0;
  running_ = false;
  return 0;
}

void ThreadBase::EndThread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

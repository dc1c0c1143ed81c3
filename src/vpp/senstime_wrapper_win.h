// The engine's host link: the shared objects the host made (read, write semaphores and the frame
// area), the frame work loop on the main thread, the command pipe thread and the host watchdog.
#ifndef QORU_VPP_SENSTIME_WRAPPER_WIN_H_
#define QORU_VPP_SENSTIME_WRAPPER_WIN_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/named_pipe.h"
#include "platform/named_semaphore.h"
#include "platform/shared_memory.h"
#include "vpp/vpp_base.h"

namespace qoru {

// Receive buffer of the pipe thread: a message must be shorter than this (with its terminator).
constexpr size_t kPipeBufferSize = 2048;

class SenstimeWrapperWin : public VppBase {
 public:
  SenstimeWrapperWin();
  // For tests: the engine over an application folder of their own (ending with '/').
  explicit SenstimeWrapperWin(const std::string& app_dir);
  // Ends the pipe and watchdog threads before the object goes.
  ~SenstimeWrapperWin() override;

  bool InitInternal() override;
  void Start() override;
  void Stop() override;

  // Ends a running pipe thread (wakes it with an "exit" message, then cancels its waits).
  void StopPipeThread();

  // Ends the run as the host's "quit" does (logs `why`, sets stop, Stop): for the end signals.
  void Quit(const std::string& why);
  // Whether anything asked the run to end (Stop was called), also during initialisation.
  bool stop_requested() const { return stop_requested_; }

 private:
  void ReadCommandPipeThreadImpl();
  void CheckHostProcessThreadImpl();
  // One frame of the work loop: checks the header, then hands the planes to the engine.
  void ProcessFrameArea();

  std::thread pipe_thread_;
  std::atomic<bool> pipe_thread_running_{false};
  std::unique_ptr<platform::PipeServer> pipe_server_;  // made before its thread starts
  platform::SharedMemory mapping_;
  platform::NamedSemaphore write_semaphore_;
  platform::NamedSemaphore read_semaphore_;
  std::atomic<bool> pipe_stop_{false};
  // Set by every Stop and never cleared: a new pipe thread clears pipe_stop_ only when no stop
  // was asked for, so a stop made during initialisation still ends the loop.
  std::atomic<bool> stop_requested_{false};
  std::mutex stop_mu_;  // orders Stop against the pipe thread's start
  size_t view_size_ = 0;
  bool in_bad_frame_run_ = false;  // one log line per run of bad headers

  // The watchdog sleeps on this between checks, so that the end of the object wakes it.
  std::thread watchdog_thread_;
  std::mutex watchdog_mu_;
  std::condition_variable watchdog_cv_;
  bool shutting_down_ = false;
};

}  // namespace qoru

#endif  // QORU_VPP_SENSTIME_WRAPPER_WIN_H_

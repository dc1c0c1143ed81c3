#include "vpp/senstime_wrapper_win.h"

#include <easylogging++.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/process_list.h"
#include "vpp/frame_area.h"
#include "vpp/host_text.h"

namespace qoru {
namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

SenstimeWrapperWin::SenstimeWrapperWin() = default;

SenstimeWrapperWin::SenstimeWrapperWin(const std::string& app_dir) : VppBase(app_dir) {}

SenstimeWrapperWin::~SenstimeWrapperWin() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stop_requested_ = true;
  }
  StopPipeThread();
  {
    std::lock_guard<std::mutex> lock(watchdog_mu_);
    shutting_down_ = true;
  }
  watchdog_cv_.notify_all();
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

bool SenstimeWrapperWin::InitInternal() {
  Clock::time_point start = Clock::now();
  LOG(INFO) << "SenstimeWrapper InitInternal with ["
            << "sem_read = " << LogSafe(args_.sem_read)
            << ", sem_write = " << LogSafe(args_.sem_write)
            << ", sem_start = " << LogSafe(args_.sem_start) << ", pipe = " << LogSafe(args_.pipe)
            << ", mapping = " << LogSafe(args_.mapping)
            << ", host_proc_id = " << args_.host_proc_id;
  std::string err;
  if (!write_semaphore_.Open(args_.sem_write, 1, 1, &err) ||
      !read_semaphore_.Open(args_.sem_read, 0, 1, &err)) {
    LOG(ERROR) << "Failed to open read or write event! reason=" << LogSafe(err);
    return false;
  }
  if (!mapping_.Open(args_.mapping, &err)) {
    LOG(ERROR) << "Failed to open share memory! reason=" << LogSafe(err);
    return false;
  }
  // Without a view no frame is ever processed, but every read release is still answered.
  if (mapping_.Map(kFrameAreaSize, &err)) {
    frame_area_ = mapping_.data();
    view_size_ = mapping_.size();
    // Each frame is checked against the area's size; this covers a host that shrinks it while
    // the frame is being processed.
    if (!mapping_.GuardView(&err)) LOG(ERROR) << "Frame area not guarded: " << err;
  } else {
    LOG(ERROR) << "Failed to map view of share memory, no frame will be processed! reason="
               << LogSafe(err);
  }
  watchdog_thread_ = std::thread(&SenstimeWrapperWin::CheckHostProcessThreadImpl, this);
  LOG(INFO) << "Time for SenstimeWrapperWin::InitInternal: " << ElapsedMs(start) << " ms";
  return true;
}

void SenstimeWrapperWin::Start() {
  StopPipeThread();
  pipe_server_ = std::make_unique<platform::PipeServer>();
  pipe_thread_running_ = true;
  pipe_thread_ = std::thread(&SenstimeWrapperWin::ReadCommandPipeThreadImpl, this);
  if (!stop_) {
    while (!pipe_stop_) {
      read_semaphore_.Wait(-1);
      if (!stop_ && !pipe_stop_ && frame_area_ != nullptr) ProcessFrameArea();
      // Every wake-up is answered, also when nothing was processed. A release that would pass
      // the maximum (the host has not taken the last one) changes nothing.
      write_semaphore_.Release(1, nullptr);
      if (stop_) break;
    }
  }
  // A frame the host sent while the loop was leaving (after its last wait) is answered too:
  // every end answers a waiting frame. A pending count may also be a stop's own wake-up; the
  // answer then only says "area free" again, which a release at the maximum cannot overdo.
  bool pending = false;
  while (read_semaphore_.Wait(0) == platform::SemaphoreWait::kAcquired) pending = true;
  if (pending) write_semaphore_.Release(1, nullptr);
  LOG(INFO) << "SenstimeWrapper work loop ended";
  Release();
}

void SenstimeWrapperWin::ProcessFrameArea() {
  // The host may have shrunk its object since the view was mapped; a byte of the view beyond
  // the object's end faults (SIGBUS). So every frame must fit the object as it is now.
  size_t usable = std::min(view_size_, mapping_.ObjectSize());
  FrameHeader header;
  if (usable >= kFrameHeaderSize) header = ReadFrameHeader(frame_area_);
  FrameLayout layout;
  std::string why;
  bool fits = usable >= kFrameHeaderSize;
  if (!fits) {
    why = "the frame area shrank to " + std::to_string(usable) + " bytes";
  } else {
    fits = CheckFrameHeader(header, usable, &layout, &why);
  }
  if (!fits) {
    if (!in_bad_frame_run_) {
      LOG(ERROR) << "Frame not processed, bad header (" << why << "): " << FrameHeaderText(header)
                 << "; frames are skipped without further message until a valid header";
      in_bad_frame_run_ = true;
    }
    return;
  }
  in_bad_frame_run_ = false;
  uint8_t* a = frame_area_;
  ProcessI420Frame(a + layout.in_y, header.stride_y, a + layout.in_u, header.stride_u,
                   a + layout.in_v, header.stride_v, header.width, header.height, a + layout.out_y,
                   a + layout.out_u, a + layout.out_v);
  if (mapping_.TakeFault()) {
    LOG(ERROR) << "Frame area shrank while a frame was processed: the frame is lost";
  }
}

void SenstimeWrapperWin::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stop_requested_ = true;
    pipe_stop_ = true;
  }
  read_semaphore_.Release(1, nullptr);
  watchdog_cv_.notify_all();
}

void SenstimeWrapperWin::Quit(const std::string& why) {
  LOG(INFO) << why;
  stop_ = true;
  Stop();
}

void SenstimeWrapperWin::ReadCommandPipeThreadImpl() {
  platform::PipeServer* server = pipe_server_.get();
  const std::string& name = args_.pipe;
  std::string err;
  bool created = server->Create(name, platform::PipeMode::kMessage, &err);
  LOG(INFO) << "Create named pipe[" << LogSafe(name)
            << "], handle =" << (created ? static_cast<const void*>(server) : nullptr);
  {
    // Under the lock Stop takes: a stop made meanwhile is never cleared here.
    std::lock_guard<std::mutex> lock(stop_mu_);
    pipe_stop_ = stop_requested_.load();
  }
  if (!created) {
    LOG(ERROR) << "ConnectNamedPipe return error: " << LogSafe(err);
  } else if (!server->Connect(&err)) {
    LOG(ERROR) << "ConnectNamedPipe return error: " << LogSafe(err);
  } else {
    LOG(INFO) << "Success connect to named pipe [" << LogSafe(name) << "]";
    std::vector<char> buffer(kPipeBufferSize, '\0');
    std::string message;
    while (!pipe_stop_) {
      // One byte more than fits: a message that fills it is too long. The kernel drops what
      // lies beyond the read, so the whole message is gone and the next one reads cleanly.
      if (!server->Read(kPipeBufferSize + 1, &message, &err)) {
        if (pipe_stop_) break;
        LOG(INFO) << "Connected pipe was broken, exit pipe thread";
        char broken[] = "broken";
        DispatchPipeMessage(broken);
        break;
      }
      if (message.empty()) continue;
      if (message.size() >= kPipeBufferSize) {
        LOG(ERROR) << "Pipe message of " << message.size()
                   << " bytes or more dropped: a message must be shorter than " << kPipeBufferSize
                   << " bytes";
        continue;
      }
      memcpy(buffer.data(), message.data(), message.size());
      buffer[message.size()] = '\0';
      if (buffer[0] == '\0') continue;
      bool quit = strstr(buffer.data(), "quit") != nullptr;
      DispatchPipeMessage(buffer.data());
      if (quit) break;
    }
  }
  LOG(INFO) << "Disconnect and close pipe";
  server->Close();
  LOG(INFO) << "Pipe thread exit";
  // Wakes a waiting loop so that it sees the stop. Without a stop (the pipe could not be made
  // or served) the loop has nothing to see and goes on serving frames without commands: a
  // release then would be answered by a write release the host never asked for, putting the
  // host one frame out of step.
  if (stop_requested_) read_semaphore_.Release(1, nullptr);
  pipe_thread_running_ = false;
}

void SenstimeWrapperWin::StopPipeThread() {
  if (!pipe_thread_.joinable()) return;
  pipe_stop_ = true;
  for (int attempt = 0; pipe_thread_running_; ++attempt) {
    LOG(INFO) << "Pipe thread still live, try to stop it";
    // A thread that waits for a connection takes "exit" as one and then sees pipe_stop_.
    std::string reply, err;
    platform::PipeCall(args_.pipe, "exit", 512, 1, &reply, &err);
    // A thread that waits for a connected host's next message cannot be reached that way (the
    // pipe is busy): cancel its waits after the first try.
    if (attempt > 0) pipe_server_->Cancel();
    for (int i = 0; i < 50 && pipe_thread_running_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  pipe_thread_.join();
  pipe_server_.reset();
}

void SenstimeWrapperWin::CheckHostProcessThreadImpl() {
  int32_t id = args_.host_proc_id;
  if (id == 0) return;
  LOG(INFO) << "Check host process(" << id << ") thread running, stop = " << (stop_ ? 1 : 0)
            << ", pipe_stop = " << (pipe_stop_ ? 1 : 0);
  while (!stop_ && !pipe_stop_) {
    if (!platform::ProcessOpenable(id)) {
      LOG(INFO) << "### NOT FOUND host process (" << id << "), died with it";
      char force_quit[] = "force_quit";
      DispatchPipeMessage(force_quit);
      return;
    }
    std::unique_lock<std::mutex> lock(watchdog_mu_);
    watchdog_cv_.wait_for(lock, std::chrono::milliseconds(3000),
                          [this] { return shutting_down_ || stop_ || pipe_stop_; });
    if (shutting_down_) return;
  }
}

}  // namespace qoru

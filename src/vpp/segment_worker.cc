#include "vpp/segment_worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "effects/st_mobile_background.h"

namespace qoru {

void SegmentWorker::Offer(st_handle_t handle, const uint8_t* image, int width, int height,
                          int stride) {
  const size_t chroma = static_cast<size_t>((stride + 1) / 2) * ((height + 1) / 2);
  const size_t size = static_cast<size_t>(stride) * height + 2 * chroma;
  std::lock_guard<std::mutex> lock(mutex_);
  next_.handle = handle;
  next_.data.resize(size);  // kept between frames of one size
  memcpy(next_.data.data(), image, size);
  next_.width = width;
  next_.height = height;
  next_.stride = stride;
  waiting_ = true;
  if (!thread_.joinable()) {
    stop_ = false;
    thread_ = std::thread(&SegmentWorker::Run, this);
  }
  wake_.notify_one();
}

void SegmentWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    waiting_ = false;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SegmentWorker::Run() {
  // Linux keeps a nice value per thread: this one yields to the frame thread. Failing that
  // (a sandbox that forbids it), it runs as any thread.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
  constexpr auto kPeriod = std::chrono::microseconds(1000000 / kRate);
  auto last_start = std::chrono::steady_clock::now() - kPeriod;
  Frame frame;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || waiting_; });
    if (stop_) return;
    // The camera's pace at most; the newest frame offered meanwhile is the one segmented.
    if (wake_.wait_until(lock, last_start + kPeriod, [this] { return stop_; })) return;
    last_start = std::chrono::steady_clock::now();
    // The buffers swap: the next offer reuses the storage of the frame before.
    std::swap(frame, next_);
    waiting_ = false;
    lock.unlock();
    last_result_ = st_mobile_background_segment(frame.handle, frame.data.data(), ST_PIX_FMT_YUV420P,
                                                frame.width, frame.height, frame.stride);
    ++runs_;
    lock.lock();
  }
}

}  // namespace qoru

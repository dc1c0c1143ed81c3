#include "vpp/segment_worker.h"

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
  Frame frame;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || waiting_; });
    if (stop_) return;
    // The buffers swap: the next offer reuses the storage of the frame before.
    std::swap(frame, next_);
    waiting_ = false;
    lock.unlock();
    last_result_ = st_mobile_background_segment(frame.handle, frame.data.data(),
                                                ST_PIX_FMT_YUV420P, frame.width, frame.height,
                                                frame.stride);
    ++runs_;
    lock.lock();
  }
}

}  // namespace qoru

#include "vpp/segment_worker.h"

#include <cstring>
#include <utility>

#include "effects/st_mobile_background.h"

namespace qoru {

void SegmentWorker::Begin(st_handle_t handle, const uint8_t* image, int width, int height,
                          int stride) {
  const size_t chroma = static_cast<size_t>((stride + 1) / 2) * ((height + 1) / 2);
  const size_t size = static_cast<size_t>(stride) * height + 2 * chroma;
  std::unique_lock<std::mutex> lock(mutex_);
  // A frame begun and never finished (its frame failed early) is waited for: its buffer is
  // the one this frame goes into only once the worker took it.
  done_.wait_for(lock, kMaxWait, [this] { return !pending_; });
  if (pending_ && waiting_) {
    waiting_ = false;  // not taken yet: replaced
  } else if (pending_) {
    return;  // the worker is stuck in the frame before: this one is not segmented
  }
  next_.handle = handle;
  next_.data.resize(size);  // kept between frames of one size
  memcpy(next_.data.data(), image, size);
  next_.width = width;
  next_.height = height;
  next_.stride = stride;
  pending_ = waiting_ = true;
  if (!thread_.joinable()) {
    stop_ = false;
    thread_ = std::thread(&SegmentWorker::Run, this);
  }
  wake_.notify_one();
}

int SegmentWorker::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!done_.wait_for(lock, kMaxWait, [this] { return !pending_; })) return ST_E_FAIL;
  return result_;
}

void SegmentWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  pending_ = waiting_ = false;
  result_ = ST_E_FAIL;
}

void SegmentWorker::Run() {
  Frame frame;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || waiting_; });
    if (stop_) return;
    // The buffers swap: the next frame reuses the storage of the one before.
    std::swap(frame, next_);
    waiting_ = false;
    lock.unlock();
    int rc = st_mobile_background_segment(frame.handle, frame.data.data(), ST_PIX_FMT_YUV420P,
                                          frame.width, frame.height, frame.stride);
    ++runs_;
    lock.lock();
    result_ = rc;
    pending_ = false;
    done_.notify_all();
  }
}

}  // namespace qoru

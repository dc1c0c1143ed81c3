#include "vpp/segment_worker.h"

#include <libyuv/planar_functions.h>

#include <cstring>
#include <utility>

#include "effects/st_mobile_background.h"

namespace qoru {
void SegmentWorker::Begin(st_handle_t handle, const uint8_t* image, int width, int height,
                          int stride) {
  // The copy is packed (stride = width): the library takes strides up to four times its widest
  // frame, a host's frame area allows longer ones, and the segmentation reads only the picture.
  // A stride shorter than the row is copied as it is, for the library to refuse.
  const bool pack = stride >= width;
  const int out_stride = pack ? width : stride;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const int in_cs = (stride + 1) / 2, out_cs = (out_stride + 1) / 2;
  const size_t out_y = static_cast<size_t>(out_stride) * height;
  const size_t out_c = static_cast<size_t>(out_cs) * ch;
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
  next_.data.resize(out_y + 2 * out_c);  // kept between frames of one size
  uint8_t* out = next_.data.data();
  if (!pack) {
    memcpy(out, image, next_.data.size());
  } else {
    const size_t in_y = static_cast<size_t>(stride) * height;
    const size_t in_c = static_cast<size_t>(in_cs) * ch;
    libyuv::CopyPlane(image, stride, out, width, width, height);
    libyuv::CopyPlane(image + in_y, in_cs, out + out_y, out_cs, cw, ch);
    libyuv::CopyPlane(image + in_y + in_c, in_cs, out + out_y + out_c, out_cs, cw, ch);
  }
  next_.width = width;
  next_.height = height;
  next_.stride = out_stride;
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

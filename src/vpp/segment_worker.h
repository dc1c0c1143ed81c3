// Segments the frame for the background effect on a thread of its own while the frame thread
// gets the frame ready for the GPU (RGBA conversion, face detection, upload): Begin hands the
// frame over as soon as it arrives, Finish waits for its outline just before the effects draw.
// Every frame is drawn with its own outline: a matte a frame or two old would leave a ghost of
// the place a moving person has left (at 180 pixels a second, tens of pixels wide).
#ifndef QORU_VPP_SEGMENT_WORKER_H_
#define QORU_VPP_SEGMENT_WORKER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "effects/st_mobile.h"

namespace qoru {

class SegmentWorker {
 public:
  // How long Finish waits (one segmentation takes a few milliseconds; a machine so loaded that
  // it takes longer gets the frame drawn with the outline of the frame before).
  static constexpr std::chrono::milliseconds kMaxWait{1000};

  SegmentWorker() = default;
  ~SegmentWorker() { Stop(); }
  SegmentWorker(const SegmentWorker&) = delete;
  SegmentWorker& operator=(const SegmentWorker&) = delete;

  // Copies the frame (I420 in one block: the Y plane with `stride`, then U and V with
  // (stride + 1) / 2) and starts st_mobile_background_segment on `handle` with it (the thread
  // starts with the first frame). Waits first for a frame begun before and not finished. The
  // handle must live until Finish or Stop returns.
  void Begin(st_handle_t handle, const uint8_t* image, int width, int height, int stride);
  // Waits for the frame begun last; its result, or ST_E_FAIL when it did not end within
  // kMaxWait (it still ends on its own later) or none was begun.
  int Finish();
  // Waits for the frame being segmented, if any, and ends the thread.
  void Stop();

  uint64_t runs() const { return runs_; }  // segmentations run

 private:
  struct Frame {
    st_handle_t handle = nullptr;
    std::vector<uint8_t> data;
    int width = 0, height = 0, stride = 0;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;  // a frame is waiting, or stop
  std::condition_variable done_;  // a segmentation ended
  std::thread thread_;
  bool stop_ = false;     // under mutex_
  bool pending_ = false;  // a frame begun and not finished, under mutex_
  bool waiting_ = false;  // that frame is in next_, not yet taken, under mutex_
  Frame next_;            // under mutex_
  int result_ = ST_E_FAIL;  // of the last frame finished, under mutex_
  std::atomic<uint64_t> runs_{0};
};

}  // namespace qoru

#endif  // QORU_VPP_SEGMENT_WORKER_H_

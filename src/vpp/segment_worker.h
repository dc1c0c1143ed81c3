// Segments frames for the background effect on a thread of its own, so that a frame does not
// wait for the network (about 6 ms on two cores). Each frame is offered; the worker segments the
// newest one whenever it is free (a frame offered while it is busy replaces the one waiting), and
// the effect draws every frame with the newest matte. On a camera's 30 frames a second the worker
// runs in the time between frames; the outline trails the person by a frame or two.
//
// It starts at most kRate segmentations a second (a camera's rate: faster frames share a matte),
// and runs at a lower scheduling priority than the frame thread, so that on a busy machine the
// frames come first and the outline is refreshed less often.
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
  static constexpr int kRate = 30;

  SegmentWorker() = default;
  ~SegmentWorker() { Stop(); }
  SegmentWorker(const SegmentWorker&) = delete;
  SegmentWorker& operator=(const SegmentWorker&) = delete;

  // Copies the frame (I420 in one block: the Y plane with `stride`, then U and V with
  // (stride + 1) / 2) for st_mobile_background_segment on `handle`, and wakes the worker (started
  // by the first offer). The handle must live until Stop returns.
  void Offer(st_handle_t handle, const uint8_t* image, int width, int height, int stride);
  // Waits for the frame being segmented, if any, and ends the thread; a frame waiting is dropped.
  // Offer may start it again.
  void Stop();

  // Segmentations run, and the result of the last one (ST_OK before any).
  uint64_t runs() const { return runs_; }
  int last_result() const { return last_result_; }

 private:
  struct Frame {
    st_handle_t handle = nullptr;
    std::vector<uint8_t> data;
    int width = 0, height = 0, stride = 0;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stop_ = false;     // under mutex_
  bool waiting_ = false;  // a frame is in next_, under mutex_
  Frame next_;            // under mutex_
  std::atomic<uint64_t> runs_{0};
  std::atomic<int> last_result_{ST_OK};
};

}  // namespace qoru

#endif  // QORU_VPP_SEGMENT_WORKER_H_

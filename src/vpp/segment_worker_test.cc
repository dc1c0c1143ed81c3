// The segment worker on the real segmentation model: results reach Finish, frames begun and
// never finished do not block the next, and the thread ends and starts again.
#include "vpp/segment_worker.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/st_mobile_background.h"
#include "vpp/testing/engine_fixture.h"

namespace qoru {
namespace {

TEST(SegmentWorkerTest, FramesReachFinishInOrderAndTheThreadRestarts) {
  st_handle_t handle = nullptr;
  ASSERT_EQ(st_mobile_background_create(
                (vpptest::kBuiltAppDir + "vppres/models/selfie_segmentation.model").c_str(),
                &handle),
            ST_OK);
  const int w = 64, h = 48;
  std::vector<uint8_t> frame(w * h + 2 * (w / 2) * (h / 2), 120);
  SegmentWorker worker;
  EXPECT_EQ(worker.Finish(), ST_E_FAIL);  // nothing begun

  worker.Begin(handle, frame.data(), w, h, w);
  EXPECT_EQ(worker.Finish(), ST_OK);
  // A host's frame area allows strides beyond the 16384 bytes the library takes: the worker's
  // copy is packed, so such frames are segmented too (they failed, every one).
  std::vector<uint8_t> wide(20000 * h + 2 * 10000 * (h / 2), 120);
  worker.Begin(handle, wide.data(), w, h, 20000);
  EXPECT_EQ(worker.Finish(), ST_OK);
  // A frame the library refuses (a stride shorter than the row): its code, not the last one's.
  worker.Begin(handle, frame.data(), w, h / 2, w / 2);
  EXPECT_EQ(worker.Finish(), ST_E_INVALIDARG);
  // A frame begun and left (its frame failed before the effects drew): the next one waits for
  // it or replaces it, and gets its own result.
  worker.Begin(handle, frame.data(), w, h / 2, w / 2);
  worker.Begin(handle, frame.data(), w, h, w);
  EXPECT_EQ(worker.Finish(), ST_OK);
  EXPECT_GE(worker.runs(), 4u);
  EXPECT_LE(worker.runs(), 5u);

  worker.Stop();
  worker.Stop();
  EXPECT_EQ(worker.Finish(), ST_E_FAIL);
  worker.Begin(handle, frame.data(), w, h, w);
  EXPECT_EQ(worker.Finish(), ST_OK);
  worker.Stop();
  EXPECT_EQ(st_mobile_background_destroy(handle), ST_OK);
}

}  // namespace
}  // namespace qoru

#include "effects/sticker/sticker_package.h"

#include <gtest/gtest.h>

namespace effects {
namespace {

TEST(StickerPackageTest, FramesLoopAtTheirRate) {
  StickerPart part;
  part.fps = 12;
  part.frames = {7, 8, 9};
  struct {
    int64_t ms;
    int image;
  } cases[] = {
      {0, 7},  {83, 7}, {84, 8}, {167, 9}, {250, 7},  // 1000 / 12 = 83.3 ms a frame
      {-5, 7},  // a clock that went back shows the first frame
  };
  for (const auto& c : cases) EXPECT_EQ(FrameAt(part, c.ms), c.image) << c.ms;
  // Years of running neither overflow nor leave the frame list.
  int late = FrameAt(part, int64_t{1} << 60);
  EXPECT_TRUE(late >= 7 && late <= 9);
  part.frames = {4};
  EXPECT_EQ(FrameAt(part, 123456), 4);
}

}  // namespace
}  // namespace effects

#include "vpp/frame_area.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using qoru::CheckFrameHeader;
using qoru::FrameHeader;
using qoru::FrameLayout;

FrameHeader Tight(int w, int h) {
  FrameHeader f;
  f.width = w;
  f.height = h;
  f.stride_y = w;
  f.stride_u = f.stride_v = w / 2 + w % 2;  // (w + 1) / 2 without overflow at INT_MAX
  return f;
}

TEST(FrameAreaTest, LayoutOfGoodFrames) {
  FrameLayout l;
  ASSERT_TRUE(CheckFrameHeader(Tight(1920, 1080), qoru::kFrameAreaSize, &l, nullptr));
  EXPECT_EQ(l.end, 6220828u);  // 28 + 2 x 1920 x 1080 x 1.5
  EXPECT_EQ(l.out_y, 28u + 3110400u);

  // An odd height has (height + 1) / 2 chroma rows; an odd width rounds the chroma width up.
  ASSERT_TRUE(CheckFrameHeader(Tight(641, 481), qoru::kFrameAreaSize, &l, nullptr));
  EXPECT_EQ(l.chroma_rows, 241);
  EXPECT_EQ(l.in_u, 28u + 641u * 481u);
  EXPECT_EQ(l.in_v, l.in_u + 321u * 241u);
  EXPECT_EQ(l.out_y, l.in_v + 321u * 241u);
  EXPECT_EQ(l.end, l.out_y + 641u * 481u + 2u * 321u * 241u);

  // The largest side the effects library takes.
  EXPECT_TRUE(CheckFrameHeader(Tight(4096, 2), qoru::kFrameAreaSize, &l, nullptr));
  EXPECT_TRUE(CheckFrameHeader(Tight(2, 4096), qoru::kFrameAreaSize, &l, nullptr));

  // Padded strides are fine while everything fits.
  FrameHeader padded = Tight(1280, 720);
  padded.stride_y = 1536;
  padded.stride_u = padded.stride_v = 768;
  EXPECT_TRUE(CheckFrameHeader(padded, qoru::kFrameAreaSize, &l, nullptr));
  // The exact fit is accepted, one byte less is not.
  ASSERT_TRUE(CheckFrameHeader(Tight(16, 16), 1000, &l, nullptr));
  EXPECT_TRUE(CheckFrameHeader(Tight(16, 16), l.end, &l, nullptr));
  EXPECT_FALSE(CheckFrameHeader(Tight(16, 16), l.end - 1, &l, nullptr));
}

TEST(FrameAreaTest, HeadersThatWouldReachOutsideTheAreaAreRefused) {
  auto with = [](FrameHeader h, int32_t FrameHeader::*field, int32_t v) {
    h.*field = v;
    return h;
  };
  FrameHeader base = Tight(640, 480);
  const FrameHeader bad[] = {
      with(base, &FrameHeader::width, 0),
      with(base, &FrameHeader::height, 0),
      with(base, &FrameHeader::width, -640),
      with(base, &FrameHeader::height, -1),
      with(base, &FrameHeader::stride_y, 0),
      with(base, &FrameHeader::stride_y, -640),
      with(base, &FrameHeader::stride_y, 639),
      with(base, &FrameHeader::stride_u, 319),
      with(base, &FrameHeader::stride_v, 0),
      with(base, &FrameHeader::stride_y, INT_MAX),
      with(base, &FrameHeader::stride_u, INT_MAX),
      Tight(1920, 1440),  // 8,294,428 bytes: just over the view
      Tight(4097, 2),     // fits the area, but over the side the effects library takes
      Tight(2, 4097),
      Tight(20000, 1),
      Tight(1, 20000),
      Tight(INT_MAX, INT_MAX),
  };
  for (const FrameHeader& h : bad) {
    FrameLayout l;
    std::string why;
    EXPECT_FALSE(CheckFrameHeader(h, qoru::kFrameAreaSize, &l, &why)) << qoru::FrameHeaderText(h);
    EXPECT_FALSE(why.empty());
  }
}

TEST(FrameAreaTest, HeaderBytesAreLittleEndianAtTheirOffsets) {
  std::vector<uint8_t> area(qoru::kFrameHeaderSize, 0xEE);
  FrameHeader h = Tight(0x01020304, 481);
  h.stride_v = -2;
  qoru::WriteFrameHeader(h, area.data());
  EXPECT_EQ(area[0], 0x04);
  EXPECT_EQ(area[3], 0x01);
  EXPECT_EQ(area[4], 0xE1);  // 481 = 0x1E1
  EXPECT_EQ(area[8], 0);     // reserved
  EXPECT_EQ(area[20], 0xFE);
  EXPECT_EQ(area[23], 0xFF);
  FrameHeader back = qoru::ReadFrameHeader(area.data());
  EXPECT_EQ(back.width, h.width);
  EXPECT_EQ(back.stride_u, h.stride_u);
  EXPECT_EQ(back.stride_v, -2);
}

}  // namespace

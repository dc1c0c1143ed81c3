/*
 * GoogleTest checks of video_io: Y4M write and read round trips at odd sizes, the header variants
 * of 8-bit 4:2:0 with and without full range, refusal of other formats and damaged headers, the
 * kept chroma tag, a PNG round trip with ClipFrame, and AddHeadroom's layout. Pattern fills the
 * planes with ramps that wrap at 256 and differ by seed, so frames with different seeds differ;
 * MemoryFile turns a string into a rewound temporary file for the reader.
 */
#include "tools/vpp_host/video_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/testing/test_support.h"

namespace {

using vpphost::I420Image;

I420Image Pattern(int w, int h, int seed) {
  I420Image f;
  f.Resize(w, h);
  // Steps of 7, 3 and 5 modulo 256 give every plane a different byte pattern.
  for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = static_cast<uint8_t>(i * 7 + seed);
  for (size_t i = 0; i < f.u.size(); ++i) f.u[i] = static_cast<uint8_t>(i * 3 + seed);
  for (size_t i = 0; i < f.v.size(); ++i) f.v[i] = static_cast<uint8_t>(i * 5 + seed);
  return f;
}

FILE* MemoryFile(const std::string& bytes) {
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

TEST(Y4mTest, WrittenStreamsReadBackFrameForFrameOddSizesIncluded) {
  FILE* f = tmpfile();
  vpphost::Y4mWriter w;
  std::string err;
  // 7 x 5 is odd both ways, so chroma rounding is tested.
  ASSERT_TRUE(w.Open(f, 7, 5, 25, 1, &err));
  I420Image a = Pattern(7, 5, 1), b = Pattern(7, 5, 2);
  ASSERT_TRUE(w.Write(a, &err));
  ASSERT_TRUE(w.Write(b, &err));
  // The refused frame writes nothing, so the stream holds exactly two frames when read back.
  EXPECT_FALSE(w.Write(Pattern(8, 5, 0), &err));
  rewind(f);
  vpphost::Y4mReader r;
  ASSERT_TRUE(r.Open(f, &err)) << err;
  EXPECT_EQ(r.fps_num(), 25);
  I420Image got;
  ASSERT_TRUE(r.Next(&got, &err));
  // 4 x 3 chroma samples for a 7 x 5 picture.
  EXPECT_EQ(got.u.size(), 4u * 3u);
  EXPECT_EQ(got.y, a.y);
  EXPECT_EQ(got.v, a.v);
  ASSERT_TRUE(r.Next(&got, &err));
  EXPECT_EQ(got.u, b.u);
  // A third Next meets the end of the file before any byte.
  EXPECT_FALSE(r.Next(&got, &err));
  EXPECT_EQ(err, "");  // a clean end
  fclose(f);
}

// Stream headers as ffmpeg 5.1 writes them (-f yuv4mpegpipe: "YUV4MPEG2 W%d H%d F%d:%d I%c
// A%d:%d" then its colour space and range tags), for the sources a user meets.
TEST(Y4mTest, EveryEightBit420HeaderFfmpegWritesIsRead) {
  struct Case {
    const char* source;
    std::string header;
    const char* colour;
    bool full_range;
  } cases[] = {
      {"H.264 clip (chroma left)",
       "YUV4MPEG2 W4 H2 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED",
       "420mpeg2", false},
      {"PAL DV (chroma top left)",
       "YUV4MPEG2 W4 H2 F25:1 Ib A16:15 C420paldv XYSCSS=420PALDV XCOLORRANGE=LIMITED", "420paldv",
       false},
      {"picture, -pix_fmt yuv420p", "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG",
       "420jpeg", false},
      {"MJPEG camera (yuvj420p)",
       "YUV4MPEG2 W4 H2 F30:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=FULL", "420jpeg", true},
      {"mjpegtools", "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420", "420", false},
      {"no C tag, an unknown X tag", "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 XUNKNOWN=1", "420jpeg", false},
  };
  // Y 0, 128, 255, 255, ...; U 0, V 255 (2 x 1 samples each).
  std::string frame = std::string("\x00\x80\xff\xff\xff\xff\xff\xff\x00\x00\xff\xff", 12);
  for (const Case& c : cases) {
    // The second FRAME line is followed by only two bytes, so the second Next must report a cut
    // frame.
    FILE* f = MemoryFile(c.header + "\nFRAME\n" + frame + "FRAME\nxx");
    vpphost::Y4mReader r;
    std::string err;
    ASSERT_TRUE(r.Open(f, &err)) << c.source << ": " << err;
    EXPECT_EQ(r.colour(), c.colour) << c.source;
    I420Image got;
    ASSERT_TRUE(r.Next(&got, &err)) << c.source << ": " << err;
    // Full range is brought into the limited range the pre-processor works in.
    std::vector<uint8_t> y = {0, 128, 255, 255, 255, 255, 255, 255};
    // The table values: 0 gives 16, 128 gives 126, 255 gives 235.
    if (c.full_range) y = {16, 126, 235, 235, 235, 235, 235, 235};
    EXPECT_EQ(got.y, y) << c.source;
    // Chroma 0 becomes 16 and 255 becomes 240 after the range change.
    EXPECT_EQ(got.u, std::vector<uint8_t>(2, c.full_range ? 16 : 0)) << c.source;
    EXPECT_EQ(got.v, std::vector<uint8_t>(2, c.full_range ? 240 : 255)) << c.source;
    EXPECT_FALSE(r.Next(&got, &err));  // cut inside the second frame
    EXPECT_NE(err.find("ends inside a frame"), std::string::npos) << err;
    fclose(f);
  }
}

TEST(Y4mTest, OtherFormatsAndDamagedStreamsAreRefusedClearly) {
  // What cannot be read is refused with a command that converts it into what can.
  const char* kConvert = "convert with ffmpeg -i INPUT -pix_fmt yuv420p -f yuv4mpegpipe -";
  struct Case {
    std::string header;
    std::string expect;
  } cases[] = {
      {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C422 XYSCSS=422 XCOLORRANGE=LIMITED\n", "C422"},
      {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C444 XYSCSS=444\n", "C444"},
      {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C411 XYSCSS=411\n", "C411"},
      {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 Cmono\n", "Cmono"},
      {"YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED\n", "C420p10"},
      {"YUV4MPEG2 H2\n", "frame size"},
      {"YUV4MPEG2 W0 H2\n", "frame size"},
      {"YUV4MPEG2 W99999 H2\n", "frame size"},
      {"P6 4 2 255\n", "not a YUV4MPEG2"},
  };
  for (const Case& c : cases) {
    FILE* f = MemoryFile(c.header);
    vpphost::Y4mReader r;
    std::string err;
    EXPECT_FALSE(r.Open(f, &err)) << c.header;
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    // Only headers with a C tag reach the colour check, so only they must carry the conversion
    // hint.
    if (c.header.find(" C") != std::string::npos) {
      EXPECT_NE(err.find(kConvert), std::string::npos) << err;
    }
    fclose(f);
  }
}

TEST(Y4mTest, ProcessedStreamsKeepTheChromaSiting) {
  FILE* f = tmpfile();
  vpphost::Y4mWriter w;
  std::string err;
  // The chroma tag given to the writer must come back from the reader.
  ASSERT_TRUE(w.Open(f, 4, 2, 25, 1, &err, "420mpeg2"));
  ASSERT_TRUE(w.Write(Pattern(4, 2, 0), &err));
  rewind(f);
  vpphost::Y4mReader r;
  ASSERT_TRUE(r.Open(f, &err)) << err;
  EXPECT_EQ(r.colour(), "420mpeg2");
  fclose(f);
}

TEST(VideoIoTest, PngRoundTripAndClipFromTheStill) {
  testsupport::TempTree tmp("vpp_host_io");
  vpphost::RgbaImage rgba;
  rgba.width = 64;
  rgba.height = 48;
  rgba.pixels.resize(64 * 48 * 4);
  // R follows x and G follows y, so pixel (30, 20) should be R 120, G 100, B 128.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = &rgba.pixels[(y * 64 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = 128;
      p[3] = 255;
    }
  }
  I420Image still;
  vpphost::RgbaToI420(rgba, &still);
  std::string err, path = tmp.str() + "/still.png";
  ASSERT_TRUE(vpphost::WritePng(path, still, &err)) << err;
  vpphost::RgbaImage back;
  ASSERT_TRUE(vpphost::ReadPng(path, &back, &err)) << err;
  ASSERT_EQ(back.width, 64);
  // Colour survives the trip through 4:2:0 within a few levels away from chroma edges.
  const uint8_t* p = &back.pixels[(20 * 64 + 30) * 4];
  EXPECT_NEAR(p[0], 120, 8);
  EXPECT_NEAR(p[1], 100, 8);
  EXPECT_NEAR(p[2], 128, 8);
  EXPECT_FALSE(vpphost::ReadPng(tmp.str() + "/missing.png", &back, &err));

  I420Image f0, f1, f1b;
  // Frames 0 and 3 of 10 have t 0 and 0.3, so zoom and centre differ; 40 x 22 has 20 x 11 chroma
  // samples.
  vpphost::ClipFrame(still, 40, 22, 0, 10, &f0);
  vpphost::ClipFrame(still, 40, 22, 3, 10, &f1);
  vpphost::ClipFrame(still, 40, 22, 3, 10, &f1b);
  EXPECT_EQ(f0.width, 40);
  EXPECT_EQ(f0.u.size(), 20u * 11u);
  EXPECT_NE(f0.y, f1.y);   // the camera moves
  EXPECT_EQ(f1.y, f1b.y);  // and the same frame is the same picture
}

// Headroom: the picture itself is kept below the added rows; the row that touches it repeats the
// picture's top rows, and further up their stripes fade into their horizontal average.
TEST(VideoIoTest, HeadroomKeepsThePictureAndSoftensTheTopRowUpwards) {
  I420Image still;
  still.Resize(64, 31);  // odd height: chroma rows round up
  for (int y = 0; y < 31; ++y) {
    // Columns alternate 40 and 200, so every row spreads by 160 and every column is constant.
    for (int x = 0; x < 64; ++x) still.y[y * 64 + x] = static_cast<uint8_t>(x % 2 ? 200 : 40);
  }
  for (size_t i = 0; i < still.u.size(); ++i) still.u[i] = static_cast<uint8_t>(i % 256);
  I420Image tall;
  // Chroma gets 6 added rows, which is why the chroma picture starts at row 6 of width 32.
  vpphost::AddHeadroom(still, 11, &tall);  // rounded up to 12
  ASSERT_EQ(tall.height, 43);
  ASSERT_EQ(tall.y.size(), 64u * 43u);
  ASSERT_EQ(tall.u.size(), static_cast<size_t>(tall.chroma_width()) * tall.chroma_height());
  EXPECT_TRUE(std::equal(still.y.begin(), still.y.end(), tall.y.begin() + 12 * 64));
  EXPECT_TRUE(std::equal(still.u.begin(), still.u.end(), tall.u.begin() + 6 * 32));
  // With fade 1 the touching row is the mean of the top rows, which here equals the top row
  // itself.
  EXPECT_TRUE(std::equal(still.y.begin(), still.y.begin() + 64, tall.y.begin() + 11 * 64));
  auto spread = [&](int row) {
    auto [lo, hi] = std::minmax_element(tall.y.begin() + row * 64, tall.y.begin() + row * 64 + 64);
    return *hi - *lo;
  };
  EXPECT_EQ(spread(11), 160);
  // Row 0 is the 13-column blur: about 114 or 126 inside, 109 and 131 at the edges, a spread near
  // 23.
  EXPECT_LT(spread(0), 40);
  // No headroom asked: the same picture.
  I420Image same;
  // Zero rows adds nothing, and the copy leaves the planes unchanged.
  vpphost::AddHeadroom(still, 0, &same);
  EXPECT_EQ(same.height, 31);
  EXPECT_EQ(same.y, still.y);
}

}  // namespace

// Face detection on real pictures: the astronaut from the bootstrap's asset cache.
#include "effects/face_detector.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <png.h>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>

#include "effects/face_tracker.h"

namespace effects {
namespace {

// An unopened file yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both inputs come from the asset cache directory given at build time.
const std::string kAstronaut = std::string(QORU_ASSET_CACHE) + "/astronaut.png";
const std::string kNetwork =
    std::string(QORU_ASSET_CACHE) + "/blazeface/face_detection_front_128x128_barracuda.onnx";

// An I420 frame with one stride, chroma right after the Y plane: the layout the detect call gets.
struct TestFrame {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> data;

  static TestFrame FromRgba(const cv::Mat& rgba, int padding = 0) {
    TestFrame f;
    f.width = rgba.cols;
    f.height = rgba.rows;
    f.stride = rgba.cols + padding;
    // Chroma planes are half the size, rounded up; for 512 × 512 without padding that is 256 ×
    // 256, for a total of 512 × 512 + 2 × 256 × 256 = 393216 bytes.
    int cs = (f.stride + 1) / 2, ch = (f.height + 1) / 2;
    f.data.assign(size_t(f.stride) * f.height + 2 * size_t(cs) * ch, 0);
    // libyuv's "ABGR" is R, G, B, A in memory.
    libyuv::ABGRToI420(rgba.ptr(), int(rgba.step[0]), f.y(), f.stride, f.u(), cs, f.v(), cs,
                       f.width, f.height);
    return f;
  }
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return y() + size_t(stride) * height; }
  // V starts one chroma plane after U, and both share the stride (stride + 1) / 2.
  uint8_t* v() { return u() + size_t((stride + 1) / 2) * ((height + 1) / 2); }
  I420Frame view() { return I420Frame{y(), u(), v(), stride, (stride + 1) / 2, width, height}; }
};

// The astronaut as RGBA (512x512).
cv::Mat Astronaut() {
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  cv::Mat m;
  if (png_image_begin_read_from_file(&png, kAstronaut.c_str())) {
    png.format = PNG_FORMAT_RGBA;
    m.create(int(png.height), int(png.width), CV_8UC4);
    // A failed decode releases the matrix, so the empty check below reports it.
    if (!png_image_finish_read(&png, nullptr, m.ptr(), int(m.step[0]), nullptr)) m.release();
  }
  EXPECT_FALSE(m.empty()) << "run scripts/bootstrap.sh: " << kAstronaut;
  return m;
}

// Only loading and detecting are asserted; the scores, rectangles and points of the network and of
// the cascade are printed for inspection.
TEST(FaceDetector, Probe) {
  FaceDetector d;
  std::string err;
  ASSERT_TRUE(d.LoadNetwork(ReadFile(kNetwork), &err)) << err;
  TestFrame f = TestFrame::FromRgba(Astronaut());
  std::vector<DetectedFace> faces;
  ASSERT_TRUE(d.Detect(f.view(), &faces, &err)) << err;
  for (auto& x : faces) {
    printf("score %.3f rect %.1f %.1f %.1f %.1f\n", x.score, x.rect.left, x.rect.top, x.rect.right,
           x.rect.bottom);
    for (auto& p : x.points) printf("  %.1f %.1f\n", p.x, p.y);
  }
  FaceDetector c;
  ASSERT_TRUE(c.LoadCascade(ReadFile(QORU_LBP_CASCADE), &err)) << err;
  ASSERT_TRUE(c.Detect(f.view(), &faces, &err)) << err;
  for (auto& x : faces) {
    printf("cascade score %.3f rect %.1f %.1f %.1f %.1f\n", x.score, x.rect.left, x.rect.top,
           x.rect.right, x.rect.bottom);
    for (auto& p : x.points) printf("  %.1f %.1f\n", p.x, p.y);
  }
}

}  // namespace
}  // namespace effects

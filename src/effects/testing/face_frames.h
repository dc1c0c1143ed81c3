// Test helper: frames with faces for the detection tests, made from the bootstrap's astronaut.
#ifndef QORU_EFFECTS_TESTING_FACE_FRAMES_H_
#define QORU_EFFECTS_TESTING_FACE_FRAMES_H_

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/io/png_image.h"
#include "effects/st_mobile.h"
#include "effects/testing/astronaut.h"
#include "effects/vision/face_detector.h"

namespace facetest {

using effects::I420Frame;

inline const std::string kNetwork =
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
    int cs = (f.stride + 1) / 2, ch = (f.height + 1) / 2;
    f.data.assign(size_t(f.stride) * f.height + 2 * size_t(cs) * ch, 0);
    // libyuv's "ABGR" is R, G, B, A in memory.
    libyuv::ABGRToI420(rgba.ptr(), int(rgba.step[0]), f.y(), f.stride, f.u(), cs, f.v(), cs,
                       f.width, f.height);
    return f;
  }
  uint8_t* y() { return data.data(); }
  uint8_t* u() { return y() + size_t(stride) * height; }
  uint8_t* v() { return u() + size_t((stride + 1) / 2) * ((height + 1) / 2); }
  I420Frame view() { return I420Frame{y(), u(), v(), stride, (stride + 1) / 2, width, height}; }
};

// The astronaut as RGBA (512x512).
inline cv::Mat Astronaut() {
  const effects::RgbaImage& image = effectstest::Astronaut();
  cv::Mat m;
  if (image.width > 0) {
    cv::Mat(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels.data()))
        .copyTo(m);
  }
  EXPECT_FALSE(m.empty()) << "run scripts/bootstrap.sh: " << effectstest::kAstronautPath;
  return m;
}

// Where the astronaut's eyes are in the 512x512 picture (measured once with the network and
// checked by eye on a drawing of the points).
inline constexpr st_pointf_t kRightEye = {205.0f, 100.8f};
inline constexpr st_pointf_t kLeftEye = {247.0f, 104.0f};

inline float Distance(st_pointf_t a, st_pointf_t b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The astronaut scaled by `scale` and placed at (x, y) on a grey canvas.
inline cv::Mat OnCanvas(const cv::Mat& face, int width, int height, int x, int y,
                        double scale = 1) {
  cv::Mat canvas(height, width, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  cv::Mat scaled;
  cv::resize(face, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::Rect dst = cv::Rect(x, y, scaled.cols, scaled.rows) & cv::Rect(0, 0, width, height);
  scaled(cv::Rect(dst.x - x, dst.y - y, dst.width, dst.height)).copyTo(canvas(dst));
  return canvas;
}

}  // namespace facetest

#endif  // QORU_EFFECTS_TESTING_FACE_FRAMES_H_

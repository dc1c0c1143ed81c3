// The background effect on real GL with the real segmentation networks, on the astronaut.
#include "effects/st_mobile_background.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "effects/api/background_step.h"
#include "effects/api/handles.h"
#include "effects/testing/effects_testing.h"
#include "effects/testing/face_frames.h"

namespace effects {
namespace {

using effectstest::GlTest;
using facetest::TestFrame;

// Regions of the 512x512 astronaut (as in person_segmenter_test.cc).
const cv::Rect kFace(205, 100, 40, 45), kSuit(150, 300, 50, 30);
const cv::Rect kFlag(10, 60, 40, 140), kShuttle(385, 100, 25, 100), kWall(320, 20, 40, 70);

// Fine detail of a region: the mean absolute Laplacian of its brightness.
double Detail(const cv::Mat& rgba, cv::Rect r) {
  cv::Mat grey, lap;
  cv::cvtColor(rgba(r), grey, cv::COLOR_RGBA2GRAY);
  cv::Laplacian(grey, lap, CV_32F);
  return cv::mean(cv::abs(lap))[0];
}

// Mean absolute difference of two RGBA pictures over a region, colour channels only.
double Difference(const cv::Mat& a, const cv::Mat& b, cv::Rect r) {
  cv::Mat d;
  cv::absdiff(a(r), b(r), d);
  cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3;
}

class BackgroundTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    astronaut_ = facetest::Astronaut();
    ASSERT_FALSE(astronaut_.empty());
    ASSERT_EQ(st_mobile_background_create(QORU_SEGMENTATION_MODEL, &handle_), ST_OK);
  }
  void TearDown() override {
    if (handle_) {
      EXPECT_EQ(st_mobile_background_destroy(handle_), ST_OK);
    }
    for (GLuint* t : {&src_, &dst_})
      if (*t) glDeleteTextures(1, t);
    GlTest::TearDown();
  }
  // Runs `frames` frames of the picture through segment and process; the result as RGBA.
  cv::Mat Run(const cv::Mat& rgba, int frames = 3) {
    TestFrame f = TestFrame::FromRgba(rgba);
    int w = rgba.cols, h = rgba.rows;
    if (src_) glDeleteTextures(1, &src_);
    if (dst_) glDeleteTextures(1, &dst_);
    src_ = effectstest::MakeTexture(w, h, rgba.ptr());
    dst_ = effectstest::MakeTexture(w, h, nullptr);
    std::vector<uint8_t> out(gl::I420Size(w, h));
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(
          st_mobile_background_segment(handle_, f.data.data(), ST_PIX_FMT_YUV420P, w, h, f.stride),
          ST_OK);
      EXPECT_EQ(st_mobile_background_process_texture_and_output_buffer(
                    handle_, src_, w, h, dst_, out.data(), ST_PIX_FMT_YUV420P),
                ST_OK);
    }
    EXPECT_EQ(out, effectstest::ExpectedI420(dst_, w, h)) << "output buffer and texture differ";
    return cv::Mat(h, w, CV_8UC4, effectstest::ReadTexture(dst_, w, h).data()).clone();
  }
  // The picture of the chain of this background and `step` (of `type`) on src_ (w x h).
  cv::Mat Chained(int type, st_handle_t step, int w, int h,
                  const st_mobile_human_action_t* human = nullptr) {
    GLuint fused = effectstest::MakeTexture(w, h, nullptr);
    std::vector<uint8_t> out(gl::I420Size(w, h));
    st_mobile_chain_step_t steps[] = {{ST_MOBILE_STEP_BACKGROUND, handle_, ST_E_FAIL},
                                      {type, step, ST_E_FAIL}};
    EXPECT_EQ(st_mobile_chain_process(steps, 2, src_, w, h, human, fused, out.data(),
                                      ST_PIX_FMT_YUV420P),
              ST_OK);
    EXPECT_EQ(steps[0].result, ST_OK);
    EXPECT_EQ(steps[1].result, ST_OK);
    cv::Mat picture = Picture(fused, w, h);
    glDeleteTextures(1, &fused);
    return picture;
  }
  static cv::Mat Picture(GLuint texture, int w, int h) {
    return cv::Mat(h, w, CV_8UC4, effectstest::ReadTexture(texture, w, h).data()).clone();
  }
  // The largest difference of two pictures, any channel.
  static double Worst(const cv::Mat& a, const cv::Mat& b) {
    double worst = 0;
    cv::minMaxLoc(cv::abs(a - b) + cv::abs(b - a), nullptr, &worst);
    return worst;
  }
  // A w x h PNG (or JPEG) running from blue at the top to green at the bottom, in a temporary
  // folder.
  std::string GradientPng(int w, int h, bool jpeg = false) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &px[(size_t(y) * w + x) * 4];
        p[0] = 40;
        p[1] = uint8_t(60 + 150 * y / (h - 1));
        p[2] = uint8_t(210 - 150 * y / (h - 1));
        p[3] = 255;
      }
    std::string path = tmp_.str() + (jpeg ? "/gradient.jpg" : "/gradient.png");
    if (jpeg) {
      cv::Mat bgr;
      cv::cvtColor(cv::Mat(h, w, CV_8UC4, px.data()), bgr, cv::COLOR_RGBA2BGR);
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(cv::imencode(".jpg", bgr, bytes));
      testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    } else {
      testsupport::WriteFile(path, effectstest::EncodePng(w, h, px.data()));
    }
    return path;
  }
  testsupport::TempTree tmp_;
  cv::Mat astronaut_;
  st_handle_t handle_ = nullptr;
  GLuint src_ = 0, dst_ = 0;
};

// Strong blur: the flag, the shuttle and the wall lose their fine detail; the face and the suit
// keep theirs and their colours.
TEST_F(BackgroundTest, StrongBlurSoftensTheBackgroundAndKeepsThePerson) {
  ASSERT_EQ(st_mobile_background_set_blur_strength(handle_, 1.0f), ST_OK);
  cv::Mat out = Run(astronaut_);
  for (cv::Rect r : {kFlag, kShuttle, kWall})
    EXPECT_LT(Detail(out, r), 0.35 * Detail(astronaut_, r)) << r;
  for (cv::Rect r : {kFace, kSuit}) {
    EXPECT_GT(Detail(out, r), 0.8 * Detail(astronaut_, r)) << r;
    EXPECT_LT(Difference(out, astronaut_, r), 4) << r;
  }
  // No blur: the background keeps much more of its detail than at full strength.
  ASSERT_EQ(st_mobile_background_set_blur_strength(handle_, 0.0f), ST_OK);
  cv::Mat light = Run(astronaut_);
  EXPECT_GT(Detail(light, kFlag), 2 * Detail(out, kFlag));
}

// A strong blur's picture comes with the matte from the CPU, blurred there too; the same frame
// with that picture blurred on the GPU (the strength moved after segmenting), and blurred from
// the GPU's own eighth (segmented at a weak strength, so that no picture came with the matte),
// looks the same.
TEST_F(BackgroundTest, TheStrongBlursPictureFromTheCpuMatchesTheGpus) {
  cv::Mat frame;
  cv::resize(astronaut_, frame, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  ASSERT_EQ(st_mobile_background_set_blur_strength(handle_, 0.8f), ST_OK);
  // Picture and blur both made with the matte.
  cv::Mat from_cpu = Run(frame);
  TestFrame f = TestFrame::FromRgba(frame);
  const int w = frame.cols, h = frame.rows;
  // Segments at strength `segmented`, draws at `drawn`.
  auto draw = [&](float segmented, float drawn) {
    EXPECT_EQ(st_mobile_background_set_blur_strength(handle_, segmented), ST_OK);
    EXPECT_EQ(
        st_mobile_background_segment(handle_, f.data.data(), ST_PIX_FMT_YUV420P, w, h, f.stride),
        ST_OK);
    EXPECT_EQ(st_mobile_background_set_blur_strength(handle_, drawn), ST_OK);
    std::vector<uint8_t> out(gl::I420Size(w, h));
    EXPECT_EQ(st_mobile_background_process_texture_and_output_buffer(handle_, src_, w, h, dst_,
                                                                     out.data(),
                                                                     ST_PIX_FMT_YUV420P),
              ST_OK);
    return cv::Mat(h, w, CV_8UC4, effectstest::ReadTexture(dst_, w, h).data()).clone();
  };
  // The strength moved a hair after segmenting: the matte's picture, blurred on the GPU.
  cv::Mat gpu_blur = draw(0.8f, 0.8001f);
  // Segmented weakly, drawn strongly: no picture with the matte, all of it on the GPU.
  cv::Mat from_gpu = draw(0.1f, 0.8f);
  const cv::Rect all(0, 0, w, h);
  cv::Rect flag(kFlag.x * w / 512, kFlag.y * h / 512, kFlag.width * w / 512, kFlag.height * h / 512);
  for (const auto& [what, other] : {std::pair{"GPU blur", &gpu_blur}, {"all GPU", &from_gpu}}) {
    EXPECT_LT(Difference(from_cpu, *other, all), 1.5) << what;
    // And all are blurred: the flag's stripes are gone alike.
    EXPECT_LT(Difference(from_cpu, *other, flag), 3) << what;
  }
}

// In a chain call the background is the first step: the filter after it grades its picture,
// exactly as a filter call on the background call's output does.
TEST_F(BackgroundTest, InTheChainTheStepsAfterItTakeItsPicture) {
  const int w = astronaut_.cols, h = astronaut_.rows;
  Run(astronaut_);                       // dst_: the background call's picture
  std::string cube = "LUT_3D_SIZE 2\n";  // red and blue swapped
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r)
        cube += std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r) + "\n";
  std::string model = effectstest::WriteZip(
      tmp_, "swap.model",
      {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"swap.cube"})"},
       {"swap.cube", cube}});
  st_handle_t filter = nullptr;
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  ASSERT_EQ(st_mobile_gl_filter_set_style(filter, model.c_str()), ST_OK);
  GLuint separate = effectstest::MakeTexture(w, h, nullptr);
  std::vector<uint8_t> out(gl::I420Size(w, h));
  ASSERT_EQ(st_mobile_gl_filter_process_texture_and_output_buffer(filter, dst_, w, h, separate,
                                                                  out.data(), ST_PIX_FMT_YUV420P),
            ST_OK);
  cv::Mat b = Chained(ST_MOBILE_STEP_FILTER, filter, w, h);
  EXPECT_LE(Worst(Picture(separate, w, h), b), 1);
  // And it is the graded background picture, not the graded frame: the flag stays blurred.
  EXPECT_LT(Detail(b, kFlag), 0.5 * Detail(astronaut_, kFlag));
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  glDeleteTextures(1, &separate);
}

// Beautify after a strong blur leaves sharpening out deep inside the blurred background, where it
// would change nothing, and draws its half-resolution picture only where it is read (around the
// face as far as the warps move a sample): the chain's picture is the separate calls' picture,
// and the background step did mark such tiles. The chain's beautify runs first, on a handle of its
// own, so that nothing of an earlier frame stands in the parts of the half picture it leaves out.
TEST_F(BackgroundTest, InTheChainSharpeningSkipsTheFlatBackgroundWithoutChangingThePicture) {
  const int w = astronaut_.cols, h = astronaut_.rows;
  ASSERT_EQ(st_mobile_background_set_blur_strength(handle_, 1.0f), ST_OK);
  Run(astronaut_);  // dst_: the background call's picture
  st_mobile_human_action_t human{};
  human.face_count = 1;
  human.faces[0] = effectstest::AstronautFace();
  st_handle_t chained = nullptr, beautify = nullptr;
  for (st_handle_t* handle : {&chained, &beautify}) {
    ASSERT_EQ(st_mobile_beautify_create(handle), ST_OK);
    for (int id : {ST_BEAUTIFY_SHARPEN_STRENGTH, ST_BEAUTIFY_SHRINK_FACE_RATIO,
                   ST_BEAUTIFY_SHRINK_JAW_RATIO, ST_BEAUTIFY_ENLARGE_EYE_RATIO})
      ASSERT_EQ(st_mobile_beautify_setparam(*handle, id, 1.0f), ST_OK);
  }
  cv::Mat b = Chained(ST_MOBILE_STEP_BEAUTIFY, chained, w, h, &human);
  GLuint separate = effectstest::MakeTexture(w, h, nullptr);
  std::vector<uint8_t> out(gl::I420Size(w, h));
  ASSERT_EQ(st_mobile_beautify_process_and_output_texture(beautify, dst_, w, h, 0, &human,
                                                          separate, out.data(),
                                                          ST_PIX_FMT_YUV420P, nullptr),
            ST_OK);
  std::shared_ptr<BackgroundStep> step;
  ASSERT_EQ(Lookup(handle_, &step), ST_OK);
  const FlatTiles& flat = step->flat();
  const auto flat_tiles = std::count(flat.flat.begin(), flat.flat.end(), 1);
  EXPECT_GT(flat_tiles, static_cast<long>(flat.flat.size() / 10)) << "no flat background marked";
  EXPECT_LE(Worst(Picture(separate, w, h), b), 1);
  // Sharpening did act elsewhere: the picture is not the background call's.
  EXPECT_GT(Worst(Picture(dst_, w, h), b), 8);
  EXPECT_EQ(st_mobile_beautify_destroy(chained), ST_OK);
  EXPECT_EQ(st_mobile_beautify_destroy(beautify), ST_OK);
  glDeleteTextures(1, &separate);
}

// A picture behind the person, PNG or JPEG: scaled to cover the square frame (a 16:9 gradient,
// cropped at the sides, not stretched), the person unchanged.
TEST_F(BackgroundTest, PictureBehindThePerson) {
  ASSERT_EQ(st_mobile_background_set_mode(handle_, ST_BACKGROUND_MODE_IMAGE), ST_OK);
  for (bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
    ASSERT_EQ(st_mobile_background_set_image(handle_, GradientPng(640, 360, jpeg).c_str()), ST_OK);
    cv::Mat out = Run(astronaut_);
    for (cv::Rect r : {kFace, kSuit}) EXPECT_LT(Difference(out, astronaut_, r), 4) << r;
    // The gradient runs over the whole frame height: frame row y shows picture row y * 360 / 512.
    for (cv::Rect r : {kFlag, kWall}) {
      cv::Scalar got = cv::mean(out(r));
      double row = (r.y + r.height / 2.0) / 512.0;
      EXPECT_NEAR(got[1], 60 + 150 * row, 6) << r;
      EXPECT_NEAR(got[2], 210 - 150 * row, 6) << r;
    }
  }
  // Removing the picture falls back to the blur.
  ASSERT_EQ(st_mobile_background_set_image(handle_, nullptr), ST_OK);
  cv::Mat blurred = Run(astronaut_, 1);
  EXPECT_LT(Difference(blurred, astronaut_, kWall), 20);
}

// Nobody in the frame, or no frame segmented yet: all of it is background.
TEST_F(BackgroundTest, WithoutAPersonEverythingIsBackground) {
  ASSERT_EQ(st_mobile_background_set_image(handle_, GradientPng(64, 64).c_str()), ST_OK);
  ASSERT_EQ(st_mobile_background_set_mode(handle_, ST_BACKGROUND_MODE_IMAGE), ST_OK);
  cv::Mat empty = astronaut_(cv::Rect(330, 0, 182, 200)).clone();  // shuttle and wall
  cv::Mat out = Run(empty);
  cv::Mat want(empty.rows, empty.cols, CV_8UC4);
  for (int y = 0; y < want.rows; ++y)
    want.row(y).setTo(cv::Scalar(40, 60 + 150.0 * (y + 0.5) / want.rows,
                                 210 - 150.0 * (y + 0.5) / want.rows, 255));
  EXPECT_LT(Difference(out, want, cv::Rect(0, 0, want.cols, want.rows)), 4);

  // A new handle that has not segmented anything draws only the background.
  st_handle_t fresh = nullptr;
  ASSERT_EQ(st_mobile_background_create(QORU_SEGMENTATION_MODEL, &fresh), ST_OK);
  ASSERT_EQ(st_mobile_background_set_image(fresh, GradientPng(64, 64).c_str()), ST_OK);
  ASSERT_EQ(st_mobile_background_set_mode(fresh, ST_BACKGROUND_MODE_IMAGE), ST_OK);
  GLuint dst = effectstest::MakeTexture(empty.cols, empty.rows, nullptr);
  ASSERT_EQ(st_mobile_background_process_texture_and_output_buffer(fresh, src_, empty.cols,
                                                                   empty.rows, dst, nullptr, 0),
            ST_OK);
  std::vector<uint8_t> pixels = effectstest::ReadTexture(dst, empty.cols, empty.rows);
  cv::Mat first(empty.rows, empty.cols, CV_8UC4, pixels.data());
  EXPECT_LT(Difference(first, want, cv::Rect(0, 0, want.cols, want.rows)), 4);
  glDeleteTextures(1, &dst);
  EXPECT_EQ(st_mobile_background_destroy(fresh), ST_OK);
}

TEST_F(BackgroundTest, HandlesEveryFrameSize) {
  for (cv::Size s : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(4096, 2304)}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    cv::Mat frame;
    cv::resize(astronaut_, frame, s, 0, 0, cv::INTER_AREA);
    Run(frame, 1);
  }
  std::vector<uint8_t> big(size_t(4097) * 16 * 2);
  EXPECT_EQ(st_mobile_background_segment(handle_, big.data(), ST_PIX_FMT_YUV420P, 4097, 16, 4097),
            ST_E_UNSUPPORTED);
}

TEST_F(BackgroundTest, BadArgumentsAndFilesAreRefused) {
  std::string dir = tmp_.str();
  testsupport::WriteFile(dir + "/text.png", "not a picture");
  // A PNG header claiming 5000 x 5000 pixels: refused before any pixel memory is taken.
  std::string huge = effectstest::EncodePng(1, 1, std::vector<uint8_t>{0, 0, 0, 255}.data());
  const unsigned char side[4] = {0, 0, 0x13, 0x88};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);  // "IHDR" + fields
  for (int i = 0; i < 4; ++i) huge[29 + i] = char(crc >> (24 - 8 * i));
  testsupport::WriteFile(dir + "/huge.png", huge);
  // A JPEG whose frame header claims 5000 x 300, and one cut short after its header.
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(300, 300, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
  std::string jpg(jpeg.begin(), jpeg.end());
  size_t sof = jpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string wide = jpg;
  wide[sof + 7] = char(0x13);
  wide[sof + 8] = char(0x88);
  testsupport::WriteFile(dir + "/huge.jpg", wide);
  testsupport::WriteFile(dir + "/cut.jpg", jpg.substr(0, sof + 40));
  struct Case {
    std::string path;
    st_result_t code;
  } files[] = {{dir + "/missing.png", ST_E_FILE_NOT_FOUND}, {dir, ST_E_FILE_NOT_FOUND},
               {dir + "/text.png", ST_E_INVALID_FILE},      {dir + "/huge.png", ST_E_INVALID_FILE},
               {dir + "/huge.jpg", ST_E_INVALID_FILE},      {dir + "/cut.jpg", ST_E_INVALID_FILE}};
  for (const Case& c : files)
    EXPECT_EQ(st_mobile_background_set_image(handle_, c.path.c_str()), c.code) << c.path;

  EXPECT_EQ(st_mobile_background_set_mode(handle_, 2), ST_E_INVALIDARG);
  for (float s : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(st_mobile_background_set_blur_strength(handle_, s), ST_E_INVALIDARG);
  uint8_t frame[6] = {};
  EXPECT_EQ(st_mobile_background_segment(handle_, frame, 2, 2, 2, 2), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_background_segment(handle_, nullptr, 1, 2, 2, 2), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_background_segment(handle_, frame, 1, 2, 2, 1), ST_E_INVALIDARG);

  // A model that cannot be loaded leaves no handle: the effect stays off.
  st_handle_t none = reinterpret_cast<st_handle_t>(1);
  EXPECT_EQ(st_mobile_background_create((dir + "/text.png").c_str(), &none), ST_E_INVALID_FILE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(st_mobile_background_create((dir + "/missing").c_str(), &none), ST_E_FILE_NOT_FOUND);
  // Handles of another kind, or destroyed ones.
  st_handle_t filter = nullptr;
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  EXPECT_EQ(st_mobile_background_set_mode(filter, 0), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  EXPECT_EQ(st_mobile_background_destroy(handle_), ST_OK);
  EXPECT_EQ(st_mobile_background_set_mode(handle_, 0), ST_E_HANDLE);
  handle_ = nullptr;
}

}  // namespace
}  // namespace effects

// Person segmentation with the real networks (the model file the build packs) on the astronaut
// from the bootstrap's asset cache.
#include "effects/vision/person_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/nn/testing/conv_chain.h"
#include "effects/nn/testing/tflite_writer.h"
#include "effects/testing/effects_testing.h"
#include "effects/testing/face_frames.h"

namespace effects {
namespace {

using facetest::TestFrame;

// Regions of the 512x512 astronaut, picked on the picture: the person (face, hair, the suit on
// both sides, the helmet she holds) and the background (flag, shuttle, wall).
struct Region {
  const char* name;
  cv::Rect box;
};
const Region kPerson[] = {{"face", {205, 100, 40, 45}},
                          {"hair", {215, 25, 30, 20}},
                          {"suit, left", {60, 380, 50, 60}},
                          {"suit, chest", {150, 300, 50, 30}},
                          {"helmet", {350, 390, 90, 70}}};
const Region kBackground[] = {
    {"flag", {10, 60, 40, 140}}, {"shuttle", {385, 100, 25, 100}}, {"wall", {320, 20, 40, 70}}};

class PersonSegmenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    astronaut_ = facetest::Astronaut();
    ASSERT_FALSE(astronaut_.empty());
    std::string err;
    ASSERT_EQ(segmenter_.LoadModelFile(QORU_SEGMENTATION_MODEL, &err), ST_OK) << err;
  }
  // The mask of one still frame, at the frame's size.
  cv::Mat Mask(const cv::Mat& rgba) {
    TestFrame f = TestFrame::FromRgba(rgba);
    cv::Mat mask;
    std::string err;
    segmenter_.Reset();
    EXPECT_TRUE(segmenter_.Segment(f.view(), &mask, &err)) << err;
    return mask.empty() ? mask : MaskAtSize(mask, rgba.cols, rgba.rows);
  }
  // The mask's mean over a region of the astronaut placed at (x, y) with `scale`.
  static double Mean(const cv::Mat& mask, cv::Rect r, int x = 0, int y = 0, double scale = 1) {
    cv::Rect at(int(x + r.x * scale), int(y + r.y * scale), int(r.width * scale),
                int(r.height * scale));
    return cv::mean(mask(at))[0];
  }
  cv::Mat astronaut_;
  PersonSegmenter segmenter_;
};

// The person is white and the background black, on the square picture (square network) and on
// wide and tall frames (the landscape network, and the square one on a portrait frame). On the
// wide frame the flag is cut off: where the photograph's edge meets the canvas, the landscape
// network takes the flag's stripes beside her for a raised arm. The helmet she holds is an
// object, not the person: the square network counts it on the square picture, the others
// leave part of it out, and either is fine behind a blurred background.
TEST_F(PersonSegmenterTest, MaskCoversThePersonAndLeavesTheBackground) {
  struct Case {
    int width, height, x, y;
    double scale;
    int crop_left;  // columns of the astronaut left out
    SegmentationNet net;
    bool helmet;  // whether the helmet must count as person
  } cases[] = {
      {512, 512, 0, 0, 1.0, 0, SegmentationNet::kSquare, true},
      {1280, 720, 390, 40, 1.25, 90, SegmentationNet::kLandscape, false},
      {720, 1280, 0, 300, 1.4, 0, SegmentationNet::kSquare, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(segmenter_.NetworkFor(c.width, c.height), c.net);
    cv::Mat part = astronaut_(cv::Rect(c.crop_left, 0, 512 - c.crop_left, 512));
    cv::Mat frame = facetest::OnCanvas(part, c.width, c.height, c.x, c.y, c.scale);
    cv::Mat mask = Mask(frame);
    ASSERT_EQ(mask.size(), cv::Size(c.width, c.height));
    // Where the astronaut's own pixel (0, 0) lands.
    int x0 = c.x - int(c.crop_left * c.scale), y0 = c.y;
    for (const Region& r : kPerson) {
      if ((!c.helmet && std::string(r.name) == "helmet") || r.box.x < c.crop_left + 40) continue;
      EXPECT_GT(Mean(mask, r.box, x0, y0, c.scale), 200) << r.name;
    }
    for (const Region& r : kBackground) {
      if (r.box.x < c.crop_left) continue;
      EXPECT_LT(Mean(mask, r.box, x0, y0, c.scale), 30) << r.name;
    }
  }
}

// No person in view: everything is background, whatever the scene.
TEST_F(PersonSegmenterTest, NoPersonMeansAllBackground) {
  cv::Mat grey(720, 1280, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  std::vector<uint8_t> ramp_pixels = effectstest::ColourRamp(640, 480);
  cv::Mat ramp(480, 640, CV_8UC4, ramp_pixels.data());
  cv::Mat flag_and_wall;  // the astronaut's picture without her: flag, wall and shuttle
  cv::hconcat(astronaut_(cv::Rect(0, 0, 80, 200)), astronaut_(cv::Rect(330, 0, 182, 200)),
              flag_and_wall);
  for (const cv::Mat& scene : {grey, ramp, flag_and_wall}) {
    cv::Mat mask = Mask(scene);
    EXPECT_LT(cv::mean(mask)[0], 10) << scene.cols << "x" << scene.rows;
  }
}

// Frames of every shape and size the interface accepts are segmented.
TEST_F(PersonSegmenterTest, HandlesEveryFrameSize) {
  const cv::Size sizes[] = {{1, 1}, {1, 2}, {3, 1}, {17, 9}, {4096, 2304}, {2304, 4096}};
  for (cv::Size s : sizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    cv::Mat frame;
    cv::resize(astronaut_, frame, s, 0, 0, cv::INTER_AREA);
    cv::Mat mask = Mask(frame);
    ASSERT_EQ(mask.size(), s);
    EXPECT_EQ(mask.type(), CV_8U);
  }
  cv::Mat big = facetest::OnCanvas(astronaut_, 4096, 2304, 1200, 100, 4);
  EXPECT_GT(Mean(Mask(big), kPerson[0].box, 1200, 100, 4), 200);
}

// Over a video the mask is steady where the picture is steady (camera noise does not make the
// edges flicker), and follows a person who leaves at once rather than fading out.
TEST_F(PersonSegmenterTest, SmoothingSteadiesEdgesWithoutTrailing) {
  std::mt19937 gen(3);
  std::normal_distribution<float> noise(0, 3);
  auto noisy = [&]() {
    cv::Mat f = astronaut_.clone();
    for (int y = 0; y < f.rows; ++y)
      for (int x = 0; x < f.cols; ++x)
        for (int c = 0; c < 3; ++c)
          f.at<cv::Vec4b>(y, x)[c] =
              cv::saturate_cast<uint8_t>(f.at<cv::Vec4b>(y, x)[c] + noise(gen));
    return TestFrame::FromRgba(f);
  };
  // Frame-to-frame change of the mask, smoothed and raw, over the same noisy frames.
  std::string err;
  PersonSegmenter raw;
  ASSERT_EQ(raw.LoadModelFile(QORU_SEGMENTATION_MODEL, &err), ST_OK) << err;
  segmenter_.Reset();
  cv::Mat last_smooth, last_raw;
  double change_smooth = 0, change_raw = 0;
  for (int i = 0; i < 12; ++i) {
    TestFrame f = noisy();
    cv::Mat s, r;
    ASSERT_TRUE(segmenter_.Segment(f.view(), &s, &err)) << err;
    raw.Reset();
    ASSERT_TRUE(raw.Segment(f.view(), &r, &err)) << err;
    if (i >= 4) {  // once the smoothing has settled
      change_smooth += cv::norm(s, last_smooth, cv::NORM_L1);
      change_raw += cv::norm(r, last_raw, cv::NORM_L1);
    }
    last_smooth = s.clone();
    last_raw = r.clone();
  }
  EXPECT_LT(change_smooth, 0.6 * change_raw);

  // The person leaves: the next frame's mask has let go of most of her, the second all of her.
  TestFrame empty = TestFrame::FromRgba(cv::Mat(512, 512, CV_8UC4, cv::Scalar(128, 128, 128, 255)));
  cv::Mat m;
  ASSERT_TRUE(segmenter_.Segment(empty.view(), &m, &err));
  EXPECT_LT(cv::mean(m)[0], 40);
  ASSERT_TRUE(segmenter_.Segment(empty.view(), &m, &err));
  EXPECT_LT(cv::mean(m)[0], 10);
}

TEST(PersonSegmenterModelTest, NetworkFollowsTheFrameShape) {
  PersonSegmenter both, square_only;
  std::string err;
  ASSERT_EQ(both.LoadModelFile(QORU_SEGMENTATION_MODEL, &err), ST_OK) << err;
  struct Case {
    int width, height;
    SegmentationNet net;
  } cases[] = {{1280, 720, SegmentationNet::kLandscape}, {4096, 2304, SegmentationNet::kLandscape},
               {641, 480, SegmentationNet::kLandscape},  {640, 480, SegmentationNet::kSquare},
               {512, 512, SegmentationNet::kSquare},     {720, 1280, SegmentationNet::kSquare},
               {1, 1, SegmentationNet::kSquare}};
  for (const Case& c : cases)
    EXPECT_EQ(both.NetworkFor(c.width, c.height), c.net) << c.width << "x" << c.height;

  // With one network, that one serves every frame.
  ASSERT_TRUE(square_only.LoadNetwork(
      SegmentationNet::kSquare,
      testsupport::ReadFile(std::string(QORU_ASSET_CACHE) +
                            "/selfie_segmentation/selfie_segmentation.tflite"),
      &err))
      << err;
  EXPECT_EQ(square_only.NetworkFor(1280, 720), SegmentationNet::kSquare);
}

TEST(PersonSegmenterModelTest, RefusesBadModelFilesWithAReason) {
  testsupport::TempTree dir;
  std::string network = testsupport::ReadFile(std::string(QORU_ASSET_CACHE) +
                                              "/selfie_segmentation/selfie_segmentation.tflite");
  ASSERT_FALSE(network.empty());
  std::string bad_root = network, bad_weights = network;
  bad_root.replace(0, 4, 4, char(0xff));                        // the root table's offset
  bad_weights.replace(network.size() / 2, 16, 16, char(0xff));  // float16 NaN among the weights
  // A network that runs but maps 8x8 pictures to 2 channels: no segmentation network.
  std::string two_channels = tflitetest::ModelBytes(
      {{{1, 8, 8, 3}}, {{1, 8, 8, 2}}, {{2, 1, 1, 3}, 0, tflitetest::Floats({1, 0, 0, 0, 1, 0})}},
      {{3, {0, 2}, {1}, 1, {tflitetest::FbWriter::I32(1, 1), tflitetest::FbWriter::I32(2, 1)}}},
      {0}, {1});
  auto manifest = [](const std::string& square) {
    return std::string(R"({"format":"qoru-segmentation-model","version":1,"square":")") + square +
           "\"}";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    st_result_t code;
    const char* reason;
  } cases[] = {
      {"a damaged network",
       {{"manifest.json", manifest("n.tflite")}, {"n.tflite", bad_root}},
       ST_E_INVALID_FILE,
       "n.tflite: model: table offset outside the file"},
      {"damaged weights",
       {{"manifest.json", manifest("n.tflite")}, {"n.tflite", bad_weights}},
       ST_E_INVALID_FILE,
       "n.tflite: "},
      {"a truncated network",
       {{"manifest.json", manifest("n.tflite")}, {"n.tflite", network.substr(0, 100000)}},
       ST_E_INVALID_FILE,
       "n.tflite: "},
      {"another network",
       {{"manifest.json", manifest("n.tflite")}, {"n.tflite", two_channels}},
       ST_E_INVALID_FILE,
       "does not map a picture to a mask"},
      // 600 convolutions at 512 x 512 (1.4 million million multiply-adds a run, a minute a
      // frame): refused while it is built, before it is ever run.
      {"a network too heavy to run on frames",
       {{"manifest.json", manifest("n.tflite")}, {"n.tflite", tflitetest::ConvChain(512, 32, 600)}},
       ST_E_INVALID_FILE,
       "n.tflite: the network needs 1447370 million multiply-adds a run, more than the 500 million "
       "allowed"},
      {"a missing entry",
       {{"manifest.json", manifest("gone.tflite")}},
       ST_E_INVALID_FILE,
       "names no entry"},
      {"no network named",
       {{"manifest.json", R"({"format":"qoru-segmentation-model","version":1})"}},
       ST_E_INVALID_FILE,
       "names no network"},
      {"a face model",
       {{"manifest.json", R"({"format":"qoru-face-model","version":1})"}},
       ST_E_INVALID_FILE,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PersonSegmenter s;
    std::string err;
    EXPECT_EQ(s.LoadModelFile(effectstest::WriteZip(dir, "m.model", c.entries), &err), c.code);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_FALSE(s.has_network(SegmentationNet::kSquare));
  }
  PersonSegmenter s;
  std::string err;
  EXPECT_EQ(s.LoadModelFile(dir.str() + "/missing.model", &err), ST_E_FILE_NOT_FOUND);
  TestFrame f = TestFrame::FromRgba(cv::Mat(8, 8, CV_8UC4, cv::Scalar(0, 0, 0, 255)));
  cv::Mat mask;
  EXPECT_FALSE(s.Segment(f.view(), &mask, &err));
}

}  // namespace
}  // namespace effects

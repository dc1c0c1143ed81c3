// Face detection on real pictures: the astronaut from the bootstrap's asset cache.
#include "effects/vision/face_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/testing/face_frames.h"

namespace effects {
namespace {

using namespace facetest;
using testsupport::ReadFile;

class FaceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    astronaut_ = Astronaut();
    ASSERT_FALSE(astronaut_.empty());
    std::string err;
    ASSERT_TRUE(network_.LoadNetwork(ReadFile(kNetwork), &err)) << err;
    ASSERT_TRUE(cascade_.LoadCascade(ReadFile(QORU_LBP_CASCADE), &err)) << err;
  }
  std::vector<DetectedFace> Detect(FaceDetector& d, const cv::Mat& rgba, int padding = 0) {
    TestFrame f = TestFrame::FromRgba(rgba, padding);
    std::vector<DetectedFace> faces;
    std::string err;
    EXPECT_TRUE(d.Detect(f.view(), &faces, &err)) << err;
    return faces;
  }
  cv::Mat astronaut_;
  FaceDetector network_, cascade_;
};

// The eyes are found where they are, whatever the frame size, aspect, stride or face position:
// this checks the letterbox and the mapping back to frame pixels.
TEST_F(FaceDetectorTest, FindsTheAstronautsEyes) {
  struct Case {
    int width, height, x, y, padding;
    double scale;
  } cases[] = {
      {512, 512, 0, 0, 0, 1.0},       // the picture itself
      {512, 512, 0, 0, 36, 1.0},      // rows longer than the picture
      {641, 481, 97, -15, 3, 1.0},    // odd sizes, face near the top
      {1280, 720, 700, 40, 0, 1.3},   // wide frame, face right of centre
      {360, 900, -60, 500, 0, 0.8},   // tall frame, face low
      {4096, 2304, 1500, 300, 0, 4},  // the largest frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    cv::Mat frame = OnCanvas(astronaut_, c.width, c.height, c.x, c.y, c.scale);
    std::vector<DetectedFace> faces = Detect(network_, frame, c.padding);
    ASSERT_EQ(faces.size(), 1u);
    const DetectedFace& f = faces[0];
    auto expect = [&](st_pointf_t p) {
      return st_pointf_t{float(c.x + p.x * c.scale), float(c.y + p.y * c.scale)};
    };
    float tolerance = 3.0f * float(std::max(1.0, c.scale));
    EXPECT_LT(Distance(f.points[ST_FACE_POINT_RIGHT_EYE], expect(kRightEye)), tolerance);
    EXPECT_LT(Distance(f.points[ST_FACE_POINT_LEFT_EYE], expect(kLeftEye)), tolerance);
    EXPECT_GT(f.score, 0.8f);
    EXPECT_FALSE(f.points_estimated);
    // The box holds the eyes, nose and mouth.
    for (int k = ST_FACE_POINT_RIGHT_EYE; k <= ST_FACE_POINT_MOUTH; ++k) {
      EXPECT_GT(f.points[k].x, f.rect.left);
      EXPECT_LT(f.points[k].x, f.rect.right);
      EXPECT_GT(f.points[k].y, f.rect.top);
      EXPECT_LT(f.points[k].y, f.rect.bottom);
    }
  }
}

TEST_F(FaceDetectorTest, FindsTwoFacesSideBySide) {
  cv::Mat pair;
  cv::hconcat(astronaut_, astronaut_, pair);
  std::vector<DetectedFace> faces = Detect(network_, pair);
  ASSERT_EQ(faces.size(), 2u);
  float left_x[2] = {faces[0].points[0].x, faces[1].points[0].x};
  if (left_x[0] > left_x[1]) std::swap(faces[0], faces[1]);
  for (int i = 0; i < 2; ++i) {
    st_pointf_t re = {kRightEye.x + 512 * i, kRightEye.y};
    st_pointf_t le = {kLeftEye.x + 512 * i, kLeftEye.y};
    EXPECT_LT(Distance(faces[i].points[ST_FACE_POINT_RIGHT_EYE], re), 4.0f) << i;
    EXPECT_LT(Distance(faces[i].points[ST_FACE_POINT_LEFT_EYE], le), 4.0f) << i;
  }
}

TEST_F(FaceDetectorTest, FindsNoFaceWhereThereIsNone) {
  cv::Mat gradient(480, 640, CV_8UC4);
  for (int y = 0; y < gradient.rows; ++y)
    for (int x = 0; x < gradient.cols; ++x)
      gradient.at<cv::Vec4b>(y, x) = cv::Vec4b(uchar(x * 255 / 639), uchar(y * 255 / 479), 90, 255);
  cv::Mat wall;  // the wall behind the astronaut, enlarged
  cv::resize(astronaut_(cv::Rect(390, 0, 122, 90)), wall, cv::Size(640, 480), 0, 0,
             cv::INTER_LINEAR);
  cv::Mat suit;  // her suit and the flag, no face
  cv::resize(astronaut_(cv::Rect(0, 300, 512, 212)), suit, cv::Size(640, 265), 0, 0,
             cv::INTER_AREA);
  cv::Mat grey(2, 2, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  for (const cv::Mat* m : {&gradient, &wall, &suit, &grey}) {
    EXPECT_TRUE(Detect(network_, *m).empty()) << m->cols << "x" << m->rows;
    EXPECT_TRUE(Detect(cascade_, *m).empty()) << m->cols << "x" << m->rows;
  }
}

// The fallback finds the face too; its points are guesses from the box but near the truth, and
// its box is comparable to the network's.
TEST_F(FaceDetectorTest, CascadeFindsTheAstronaut) {
  cv::Mat frame = OnCanvas(astronaut_, 1280, 720, 100, -100, 2.2);
  std::vector<DetectedFace> by_cascade = Detect(cascade_, frame);
  std::vector<DetectedFace> by_network = Detect(network_, frame);
  ASSERT_EQ(by_cascade.size(), 1u);
  ASSERT_EQ(by_network.size(), 1u);
  EXPECT_TRUE(by_cascade[0].points_estimated);
  EXPECT_GT(BoxIoU(by_cascade[0].rect, by_network[0].rect), 0.6f);
  for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k)
    EXPECT_LT(Distance(by_cascade[0].points[k], by_network[0].points[k]), 30.0f) << k;
}

TEST(FaceDetector, NothingLoadedIsAnError) {
  FaceDetector d;
  cv::Mat grey(64, 64, CV_8UC4, cv::Scalar::all(128));
  TestFrame f = TestFrame::FromRgba(grey);
  std::vector<DetectedFace> faces;
  std::string err;
  EXPECT_FALSE(d.Detect(f.view(), &faces, &err));
  EXPECT_FALSE(err.empty());
}

TEST(FaceDetector, RefusesDamagedFiles) {
  std::string network = ReadFile(kNetwork);
  std::string cascade = ReadFile(QORU_LBP_CASCADE);
  ASSERT_FALSE(network.empty());
  for (const std::string& bytes :
       {std::string(), std::string("not a network"), network.substr(0, network.size() / 2),
        network.substr(0, 1000), cascade}) {
    FaceDetector d;
    std::string err;
    EXPECT_FALSE(d.LoadNetwork(bytes, &err)) << bytes.size();
    EXPECT_FALSE(d.has_network());
    EXPECT_FALSE(err.empty());
  }
  for (const std::string& bytes : {std::string(), std::string("<opencv_storage></opencv_storage>"),
                                   cascade.substr(0, cascade.size() / 2), network}) {
    FaceDetector d;
    std::string err;
    EXPECT_FALSE(d.LoadCascade(bytes, &err)) << bytes.size();
    EXPECT_FALSE(d.has_cascade());
  }
}

}  // namespace
}  // namespace effects

// The LBP cascade against OpenCV's CascadeClassifier (the reference, in the tests only) on the
// astronaut at sizes where it finds her and where it does not, and damaged cascade files refused
// with a reason.
#include "effects/vision/lbp_cascade.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace effects {
namespace {

// Compares rectangles and neighbour counts exactly, not by overlap, on nine pictures: five resized
// squares, three cut canvases and one of noise.
TEST(LbpCascadeTest, FindsWhatOpenCvFinds) {
  const std::string xml = testsupport::ReadFile(QORU_LBP_CASCADE);
  LbpCascade ours;
  std::string err;
  ASSERT_TRUE(ours.Load(xml, &err)) << err;
  cv::CascadeClassifier theirs(QORU_LBP_CASCADE);
  ASSERT_FALSE(theirs.empty());
  const cv::Mat astronaut = cv::imread(QORU_ASSET_CACHE "/astronaut.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(astronaut.empty());
  std::vector<cv::Mat> pictures;
  for (int side : {512, 400, 320, 300, 256}) {
    cv::Mat g;
    cv::resize(astronaut, g, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    pictures.push_back(g);
  }
  // k = 3, 4, 5 gives sides 275, 300 and 325 placed at x = 30, 40 and 50; the 240-row canvas
  // always cuts the bottom, and for k = 4 and 5 the right edge cuts it too (widths 280 and 270).
  for (int k = 3; k < 6; ++k) {  // on grey, cut by the frame's edge
    cv::Mat canvas(240, 320, CV_8UC1, cv::Scalar(40 + 30 * k)), g;
    const int side = 200 + 25 * k;
    cv::resize(astronaut, g, cv::Size(side, side));
    const cv::Rect r(k * 10, 0, std::min(side, 320 - k * 10), 240);
    g(cv::Rect(0, 0, r.width, r.height)).copyTo(canvas(r));
    pictures.push_back(canvas);
  }
  cv::Mat noise(180, 320, CV_8UC1);
  cv::randu(noise, 0, 255);
  pictures.push_back(noise);
  int found_any = 0;
  for (const cv::Mat& g : pictures) {
    SCOPED_TRACE(std::to_string(g.cols) + "x" + std::to_string(g.rows));
    std::vector<cv::Rect> ours_found, theirs_found;
    std::vector<int> ours_n, theirs_n;
    // Both detectors get the same scale factor, neighbour threshold and 45 x 45 minimum size;
    // flags 0 on OpenCV's side.
    ours.Detect(g, 1.1, 3, cv::Size(45, 45), &ours_found, &ours_n);
    theirs.detectMultiScale(g, theirs_found, theirs_n, 1.1, 3, 0, cv::Size(45, 45));
    EXPECT_EQ(ours_found, theirs_found);
    EXPECT_EQ(ours_n, theirs_n);
    found_any += !ours_found.empty();
  }
  // Counts pictures with at least one detection, so equal empty results alone cannot pass the
  // test.
  EXPECT_GE(found_any, 5);
}

TEST(LbpCascadeTest, DamagedFilesAreRefusedWithAReason) {
  const std::string xml = testsupport::ReadFile(QORU_LBP_CASCADE);
  ASSERT_FALSE(xml.empty());
  // Returns an empty string when `from` is absent, so the assert below catches a pattern the file
  // lacks instead of letting it be refused as "is not XML".
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = xml;
    size_t at = s.find(from);
    return at == std::string::npos ? std::string() : s.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not XML", "this is no cascade", "is not XML"},
      {"cut short", xml.substr(0, xml.size() / 2), "is not XML"},
      {"Haar features", replaced("<featureType>LBP", "<featureType>HAAR"), "LBP stumps"},
      {"a feature outside the window", replaced("0 0 1 1</rect>", "40 0 9 1</rect>"),
       "outside its window"},
      {"an unknown feature", replaced("0 -1 26 -1", "0 -1 9999 -1"), "unknown feature"},
      {"a stage without its threshold",
       replaced("<stageThreshold>-4.1617846488952637e+000</stageThreshold>", ""),
       "without a threshold"},
      {"a window too large", replaced("<width>45</width>", "<width>4500</width>"), "window size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    LbpCascade cascade;
    std::string err;
    // A refusal must give a reason containing the expected phrase and leave the cascade empty, the
    // same contract the fuzzer checks.
    EXPECT_FALSE(cascade.Load(c.bytes, &err));
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(cascade.empty());
  }
}

}  // namespace
}  // namespace effects

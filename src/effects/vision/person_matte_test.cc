// The matte on the CPU: the outline follows the guide's edges, and the tile classes never call a
// tile person or background when one of its pixels would mix.
#include "effects/vision/person_matte.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace effects {
namespace {

// The person weight at frame pixel (x, y) of a width x height frame whose brightness there is
// `y_full` (0..1): the coefficients read bilinearly with clamped edges, as the GPU reads them.
float PersonAt(const Matte& m, int x, int y, int width, int height, float y_full) {
  const cv::Mat& c = m.coefficients;
  float u = (x + 0.5f) * c.cols / width - 0.5f, v = (y + 0.5f) * c.rows / height - 0.5f;
  int x0 = int(std::floor(u)), y0 = int(std::floor(v));
  float fx = u - x0, fy = v - y0;
  auto at = [&](int xx, int yy) {
    return c.at<cv::Vec4f>(std::clamp(yy, 0, c.rows - 1), std::clamp(xx, 0, c.cols - 1));
  };
  cv::Vec4f k = at(x0, y0) * (1 - fx) * (1 - fy) + at(x0 + 1, y0) * fx * (1 - fy) +
                at(x0, y0 + 1) * (1 - fx) * fy + at(x0 + 1, y0 + 1) * fx * fy;
  float q = k[0] * y_full + k[1];
  float t = std::clamp((q - kMatteLow) / (kMatteHigh - kMatteLow), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

TEST(PersonMatteTest, TheOutlineFollowsTheFramesEdgeNotTheCoarseMask) {
  // A bright person left of frame pixel 643 on a dark wall, 1280 pixels wide; the network sees
  // it at 256 texels (five pixels a texel), so its mask turns softly over four texels around
  // the edge. The matte must turn at the frame's own edge, within a pixel or two; the mask read
  // bilinearly, the peer, blends over more than ten pixels.
  const int w = 256, h = 16, frame_w = 1280, edge = 643;
  auto bright = [&](int x) { return x < edge ? 200 : 40; };  // Y, limited range
  cv::Mat mask(h, w, CV_8U), guide(h, w, CV_8U);
  for (int x = 0; x < w; ++x) {
    float centre = (x + 0.5f) * 5;
    mask.col(x).setTo(std::clamp(0.5f - (centre - edge) / 20.0f, 0.0f, 1.0f) * 255);
    int sum = 0;  // the texel's brightness: its five pixels averaged
    for (int k = 0; k < 5; ++k) sum += bright(5 * x + k);
    guide.col(x).setTo(sum / 5);
  }
  Matte m;
  ComputeMatte(mask, guide, &m);
  Matte plain;
  plain.coefficients.create(h, w, CV_32FC4);
  for (int x = 0; x < w; ++x)
    plain.coefficients.col(x).setTo(cv::Vec4f(0, mask.at<uint8_t>(0, x) / 255.0f, 0, 1));
  struct Profile {
    int mixed = 0;      // pixels with a person weight strictly between 0.02 and 0.98
    int crossing = -1;  // the first pixel below one half
  } matte, peer;
  for (int x = 0; x < frame_w; ++x) {
    for (auto [coefficients, profile] : {std::pair{&m, &matte}, std::pair{&plain, &peer}}) {
      float p = PersonAt(*coefficients, x, 8, frame_w, 16 * 5, (bright(x) - 16) / 219.0f);
      profile->mixed += p > 0.02f && p < 0.98f;
      if (p < 0.5f && profile->crossing < 0) profile->crossing = x;
    }
  }
  EXPECT_EQ(matte.crossing, edge);
  EXPECT_LE(matte.mixed, 2);
  EXPECT_GE(peer.mixed, 10);
  // The classes agree: far inside the person, far out on the wall, an edge at the step.
  EXPECT_EQ(m.kinds.at<uint8_t>(8, 100), kMattePerson);
  EXPECT_EQ(m.kinds.at<uint8_t>(8, 150), kMatteBackground);
  EXPECT_EQ(m.kinds.at<uint8_t>(8, 128), kMatteEdge);
}

TEST(PersonMatteTest, EvenMasksGiveOneKindEverywhere) {
  cv::Mat guide(36, 64, CV_8U);
  cv::randu(guide, 16, 235);  // a busy picture: the class must not depend on it
  for (auto [value, kind] : {std::pair{255, kMattePerson}, std::pair{0, kMatteBackground}}) {
    Matte m;
    ComputeMatte(cv::Mat(36, 64, CV_8U, cv::Scalar(value)), guide, &m);
    EXPECT_EQ(cv::countNonZero(m.kinds != kind), 0) << value;
  }
}

TEST(PersonMatteTest, ATileIsPersonOrBackgroundOnlyWhenEveryPixelReadsOnlySuch) {
  // Random kinds; for each frame size, every pixel's four bilinear texels are checked against
  // the class of its tile.
  cv::RNG rng(7);
  struct Case {
    int mask_w, mask_h, width, height, tile;
  };
  for (Case c : {Case{256, 144, 1280, 720, 32}, Case{256, 144, 1921, 1081, 32},
                 Case{256, 256, 33, 17, 32}, Case{256, 144, 1, 1, 32}, Case{16, 9, 500, 300, 7}}) {
    cv::Mat kinds(c.mask_h, c.mask_w, CV_8U);
    // Mostly large even blobs (so that some tiles are pure), with scattered edge texels.
    for (int y = 0; y < c.mask_h; ++y)
      for (int x = 0; x < c.mask_w; ++x)
        kinds.at<uint8_t>(y, x) = rng.uniform(0, 50) == 0   ? kMatteEdge
                                  : ((x / 40 + y / 30) % 2) ? kMattePerson
                                                            : kMatteBackground;
    std::vector<MatteKind> tiles = ClassifyTiles(kinds, c.width, c.height, c.tile);
    int cols = (c.width + c.tile - 1) / c.tile;
    ASSERT_EQ(tiles.size(), size_t(cols) * ((c.height + c.tile - 1) / c.tile));
    int pure = 0;
    for (MatteKind t : tiles) pure += t != kMatteEdge;
    if (c.width >= 500) {
      EXPECT_GT(pure, 0) << c.width;
    }
    for (int y = 0; y < c.height; ++y) {
      float v = (y + 0.5f) * c.mask_h / c.height - 0.5f;
      int ty[2] = {std::clamp(int(std::floor(v)), 0, c.mask_h - 1),
                   std::clamp(int(std::floor(v)) + 1, 0, c.mask_h - 1)};
      for (int x = 0; x < c.width; ++x) {
        MatteKind tile = tiles[size_t(y / c.tile) * cols + x / c.tile];
        if (tile == kMatteEdge) continue;
        float u = (x + 0.5f) * c.mask_w / c.width - 0.5f;
        int tx[2] = {std::clamp(int(std::floor(u)), 0, c.mask_w - 1),
                     std::clamp(int(std::floor(u)) + 1, 0, c.mask_w - 1)};
        for (int yy : ty) {
          for (int xx : tx) {
            ASSERT_EQ(kinds.at<uint8_t>(yy, xx), tile)
                << c.width << "x" << c.height << " pixel " << x << "," << y;
          }
        }
      }
    }
  }
  // No matte yet: all background.
  std::vector<MatteKind> none = ClassifyTiles(cv::Mat(), 100, 50, 32);
  EXPECT_EQ(std::count(none.begin(), none.end(), kMatteBackground), 8);
}

// The strong blur's picture from the CPU: each texel's colour weighted by how much background it
// is, the weight in alpha, averaged down to the GPU's eighth of the frame.
TEST(PersonMatteTest, BackgroundEighthWeighsEachTexelByItsBackground) {
  const int w = 256, h = 144;  // the landscape network's
  cv::Mat rgb(h, w, CV_8UC3, cv::Scalar(200, 100, 50));  // R, G, B
  Matte m;
  m.coefficients.create(h, w, CV_32FC4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)  // person (b = 1) left of texel 100, background right of it
      m.coefficients.at<cv::Vec4f>(y, x) = cv::Vec4f(0, x < 100 ? 1.0f : 0.0f, 0, 1);
  cv::Mat out;
  BackgroundEighth(m, rgb, 1280, 720, &out);
  ASSERT_EQ(out.type(), CV_8UC4);
  ASSERT_EQ(out.size(), cv::Size(160, 90));
  const cv::Vec4b left = out.at<cv::Vec4b>(45, 10), right = out.at<cv::Vec4b>(45, 150);
  EXPECT_EQ(left, cv::Vec4b(0, 0, 0, 0));
  EXPECT_NEAR(right[0], 200, 1);
  EXPECT_NEAR(right[1], 100, 1);
  EXPECT_NEAR(right[2], 50, 1);
  EXPECT_EQ(right[3], 255);
  // Over the edge (eighth pixel 62 averages texels 99.2 to 100.8), the colour stays
  // premultiplied by the weight.
  const cv::Vec4b mid = out.at<cv::Vec4b>(45, 62);
  EXPECT_GT(mid[3], 0);
  EXPECT_LT(mid[3], 255);
  EXPECT_NEAR(mid[0] * 255.0 / mid[3], 200, 3);

  // The eighth's size follows the GPU's halving of the quarter, down to one pixel.
  struct {
    int w, h;
    cv::Size want;
  } sizes[] = {{1280, 720, {160, 90}}, {1920, 1080, {240, 135}}, {13, 7, {2, 1}}, {1, 1, {1, 1}}};
  for (const auto& c : sizes) {
    BackgroundEighth(m, rgb, c.w, c.h, &out);
    EXPECT_EQ(out.size(), c.want) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace effects

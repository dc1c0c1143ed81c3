#include "effects/background/background_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace effects {
namespace {

// A JPEG of `bgr` (OpenCV's encoder: what cameras and editors write, without EXIF).
std::string Jpeg(const cv::Mat& bgr, bool progressive = false) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(cv::imencode(
      ".jpg", bgr, out,
      {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, progressive ? 1 : 0}));
  return std::string(out.begin(), out.end());
}

// The JPEG with an APP1 EXIF segment right after its start-of-image marker whose first directory
// holds the orientation (a SHORT, tag 0x0112), in Intel ("II") or Motorola ("MM") byte order, as
// a phone writes it.
std::string WithOrientation(const std::string& jpeg, int orientation, bool little) {
  auto u16 = [&](int v) {
    return little ? std::string{char(v & 255), char(v >> 8)}
                  : std::string{char(v >> 8), char(v & 255)};
  };
  auto u32 = [&](int v) {
    return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
  };
  std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8);
  tiff += u16(2);                                               // two entries
  tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Qoru");  // Make, an ASCII of 4 bytes
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);
  tiff += u32(0);  // no next directory
  std::string payload = std::string("Exif\0\0", 6) + tiff;
  int length = int(payload.size()) + 2;
  std::string app1 = std::string("\xFF\xE1") + char(length >> 8) + char(length & 255) + payload;
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// Mean colour (B, G, R) of a block around (x, y).
cv::Vec3d Around(const RgbaImage& image, int x, int y) {
  cv::Vec3d sum;
  int n = 0;
  for (int dy = -3; dy <= 3; ++dy) {
    for (int dx = -3; dx <= 3; ++dx) {
      const uint8_t* p = &image.pixels[(size_t(y + dy) * image.width + x + dx) * 4];
      sum += cv::Vec3d(p[2], p[1], p[0]);
      ++n;
    }
  }
  return sum / n;
}

// A phone stores a portrait sideways and says in EXIF how to turn it; 2 to 4 and 5, 7 mirror as
// well. The picture comes out upright whatever the orientation (before, 5 to 8 were refused as
// damaged, since turning swaps the sides the frame header gives).
TEST(BackgroundImageTest, AJpegIsTurnedUprightAsItsExifSays) {
  // Upright: 96 x 64, four quarters of clearly different colours (BGR).
  const cv::Scalar kColours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  cv::Mat upright(64, 96, CV_8UC3);
  for (int q = 0; q < 4; ++q) upright(cv::Rect(q % 2 * 48, q / 2 * 32, 48, 32)).setTo(kColours[q]);
  struct Case {
    int orientation;
    bool little;
  } cases[] = {{1, true}, {2, true},  {3, false}, {4, true}, {5, true},
               {6, true}, {6, false}, {7, false}, {8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (c.little ? " II" : " MM"));
    // How the camera stored it: what the orientation's turn makes upright again.
    cv::Mat stored;
    switch (c.orientation) {
      case 1:
        stored = upright;
        break;
      case 2:
        cv::flip(upright, stored, 1);
        break;
      case 3:
        cv::rotate(upright, stored, cv::ROTATE_180);
        break;
      case 4:
        cv::flip(upright, stored, 0);
        break;
      case 5:
        cv::transpose(upright, stored);
        break;
      case 6:
        cv::rotate(upright, stored, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
      case 7:
        cv::transpose(upright, stored);
        cv::rotate(stored, stored, cv::ROTATE_180);
        break;
      case 8:
        cv::rotate(upright, stored, cv::ROTATE_90_CLOCKWISE);
        break;
    }
    RgbaImage image;
    std::string err;
    ASSERT_TRUE(
        DecodeBackgroundImage(WithOrientation(Jpeg(stored), c.orientation, c.little), &image, &err))
        << err;
    ASSERT_EQ(image.width, 96);
    ASSERT_EQ(image.height, 64);
    for (int q = 0; q < 4; ++q) {
      cv::Vec3d got = Around(image, q % 2 * 48 + 24, q / 2 * 32 + 16);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], kColours[q][ch], 8) << "quarter " << q;
    }
  }
}

// A JPEG that ends before its end-of-image marker (a copy or a download cut short) is refused:
// before, one cut in half was taken, its missing half grey.
TEST(BackgroundImageTest, AJpegCutShortIsRefused) {
  cv::Mat noise(240, 320, CV_8UC3);
  cv::randu(noise, 0, 255);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::string whole = Jpeg(noise, progressive);
    ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
    RgbaImage image;
    std::string err;
    ASSERT_TRUE(DecodeBackgroundImage(whole, &image, &err)) << err;
    for (size_t cut : {whole.size() / 2, whole.size() - 2}) {
      image = RgbaImage();
      EXPECT_FALSE(DecodeBackgroundImage(whole.substr(0, cut), &image, &err)) << cut;
      EXPECT_EQ(image.width, 0);
    }
  }
}

}  // namespace
}  // namespace effects

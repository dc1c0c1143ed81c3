#include "effects/io/jpeg_image.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "effects/testing/astronaut.h"

namespace effects {
namespace {

// Our decoder gives the pixels OpenCV's gave (both sit on libjpeg-turbo, with the same
// upsampling and DCT), so background pictures look as they did.
TEST(JpegImageTest, DecodesAsOpenCvDid) {
  const RgbaImage& astronaut = effectstest::Astronaut();
  ASSERT_GT(astronaut.width, 0) << "run scripts/bootstrap.sh";
  cv::Mat rgba(astronaut.height, astronaut.width, CV_8UC4,
               const_cast<uint8_t*>(astronaut.pixels.data()));
  cv::Mat bgr, odd, grey;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  odd = bgr(cv::Rect(3, 5, 333, 217)).clone();  // odd sides: half a chroma sample at the edges
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  struct Case {
    const char* name;
    cv::Mat picture;
    std::vector<int> params;
  } cases[] = {{"colour", bgr, {cv::IMWRITE_JPEG_QUALITY, 90}},
               {"odd sides", odd, {cv::IMWRITE_JPEG_QUALITY, 75}},
               {"progressive", bgr, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
               {"grey", grey, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(".jpg", c.picture, bytes, c.params));
    cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_COLOR);
    cv::cvtColor(expected, expected, cv::COLOR_BGR2RGBA);
    RgbaImage image;
    std::string err;
    ASSERT_TRUE(DecodeJpeg(std::string(bytes.begin(), bytes.end()), 4096, &image, &err)) << err;
    ASSERT_EQ(image.width, expected.cols);
    ASSERT_EQ(image.height, expected.rows);
    EXPECT_EQ(0, memcmp(image.pixels.data(), expected.data, image.pixels.size()));
  }
}

// What a hostile or broken file can claim: refused with a reason, nothing allocated for a
// claimed size over the limit, no orientation taken from a directory that points anywhere.
TEST(JpegImageTest, RefusesWhatItCannotTrust) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(300, 200, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
  const std::string jpg(bytes.begin(), bytes.end());
  const size_t sof = jpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string wide = jpg;  // the frame header claims 5000 x 300
  wide[sof + 7] = char(0x13);
  wide[sof + 8] = char(0x88);
  RgbaImage image;
  std::string err;
  EXPECT_FALSE(DecodeJpeg(wide, 4096, &image, &err));
  EXPECT_NE(err.find("5000x300"), std::string::npos) << err;
  EXPECT_FALSE(DecodeJpeg(jpg, 200, &image, &err));
  for (const std::string& bad : {std::string(), std::string("\xFF\xD8"), jpg.substr(0, sof + 20),
                                 std::string("not a picture")}) {
    EXPECT_FALSE(DecodeJpeg(bad, 4096, &image, &err));
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(image.width, 0);

  // EXIF: only an orientation 1 to 8 of a directory inside the segment counts.
  auto exif = [](const std::string& tiff) {
    std::string s = std::string("Exif\0\0", 6) + tiff;
    return ExifOrientation(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  const std::string entry6("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
  const std::string header("II*\x00\x08\x00\x00\x00", 8);
  EXPECT_EQ(exif(header + std::string("\x01\x00", 2) + entry6), 6);
  const std::string make("\x0F\x01\x02\x00\x04\x00\x00\x00Qoru", 12);
  EXPECT_EQ(exif(header + std::string("\x02\x00", 2) + make + entry6), 6);
  EXPECT_EQ(exif(header + std::string("\x02\x00", 2) + make + entry6.substr(0, 6)), 1);  // cut
  EXPECT_EQ(exif(std::string("II*\x00\xF0\xFF\xFF\xFF", 8) + entry6), 1);  // directory outside
  std::string nine = entry6;
  nine[8] = 9;
  EXPECT_EQ(exif(header + std::string("\x01\x00", 2) + nine), 1);
  EXPECT_EQ(exif("MM"), 1);
}

}  // namespace
}  // namespace effects

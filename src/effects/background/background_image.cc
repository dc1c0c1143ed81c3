#include "effects/background/background_image.h"

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace effects {
namespace {

// The size a JPEG's frame header gives, read before anything is decoded. False when the bytes
// are no JPEG or end before the frame header.
bool JpegSize(const std::string& b, int* width, int* height) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (at(i) != 0xFF) return false;
    uint8_t marker = at(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    size_t length = size_t(at(i + 2)) << 8 | at(i + 3);
    if (length < 2 || i + 2 + length > b.size()) return false;
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7) return false;
      *height = at(i + 5) << 8 | at(i + 6);
      *width = at(i + 7) << 8 | at(i + 8);
      return true;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // image data before any frame header
    i += 2 + length;
  }
  return false;
}

// A JPEG decoded to RGBA, its size checked in the header first.
bool DecodeJpeg(const std::string& bytes, RgbaImage* image, std::string* err) {
  int w = 0, h = 0;
  if (!JpegSize(bytes, &w, &h)) {
    *err = "not a readable JPEG";
    return false;
  }
  if (w < 1 || h < 1 || w > kBackgroundMaxSide || h > kBackgroundMaxSide) {
    *err = "JPEG of " + std::to_string(w) + "x" + std::to_string(h) + " is over the limit of " +
           std::to_string(kBackgroundMaxSide) + " per side";
    return false;
  }
  cv::Mat bgr;
  try {
    bgr = cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
                       cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    bgr.release();
  }
  if (bgr.empty() || bgr.cols != w || bgr.rows != h) {
    *err = "a damaged JPEG";
    return false;
  }
  image->width = w;
  image->height = h;
  image->pixels.resize(size_t(w) * h * 4);
  cv::Mat rgba(h, w, CV_8UC4, image->pixels.data());
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  return true;
}

}  // namespace

bool DecodeBackgroundImage(const std::string& bytes, RgbaImage* image, std::string* err) {
  bool jpeg = bytes.size() > 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8;
  return jpeg ? DecodeJpeg(bytes, image, err) : DecodePng(bytes, kBackgroundMaxSide, image, err);
}

}  // namespace effects

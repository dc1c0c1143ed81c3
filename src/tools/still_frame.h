// Helpers of the tools that run effects on a still picture (segment-still, background-still):
// numbers from the command line and the picture fitted to a frame size.
#ifndef QORU_TOOLS_STILL_FRAME_H_
#define QORU_TOOLS_STILL_FRAME_H_

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>

namespace stilltool {

// A whole decimal number from lo to hi.
inline bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int v = std::stoi(s);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// "WIDTHxHEIGHT", each 1 to `max`.
inline bool ParseSize(const std::string& s, int max, int* w, int* h) {
  size_t x = s.find('x');
  return x != std::string::npos && ParseInt(s.substr(0, x), 1, max, w) &&
         ParseInt(s.substr(x + 1), 1, max, h);
}

// The picture scaled to cover w x h without stretching, the middle cut out.
inline cv::Mat CoverFit(const cv::Mat& picture, int w, int h) {
  double s = std::max(double(w) / picture.cols, double(h) / picture.rows);
  cv::Mat scaled;
  cv::resize(
      picture, scaled,
      cv::Size(std::max(w, int(picture.cols * s + 0.5)), std::max(h, int(picture.rows * s + 0.5))),
      0, 0, cv::INTER_AREA);
  return scaled(cv::Rect((scaled.cols - w) / 2, (scaled.rows - h) / 2, w, h)).clone();
}

}  // namespace stilltool

#endif  // QORU_TOOLS_STILL_FRAME_H_

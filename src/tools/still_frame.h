// Helpers of the tools that run effects on a still picture (segment-still, background-still,
// effects-still): numbers from the command line, the picture fitted to a frame size, the
// background option and the mask picture.
#ifndef QORU_TOOLS_STILL_FRAME_H_
#define QORU_TOOLS_STILL_FRAME_H_

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "effects/vision/person_segmenter.h"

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

// The value of --background: "blur=N" (N 0..100) or "image=FILE".
struct Background {
  bool blur = true;
  int strength = 70;
  std::string image;
};
inline bool ParseBackground(const std::string& v, Background* b, std::string* err) {
  if (v.rfind("blur=", 0) == 0) {
    b->blur = true;
    if (ParseInt(v.substr(5), 0, 100, &b->strength)) return true;
    *err = "blur=N wants N from 0 to 100";
    return false;
  }
  if (v.rfind("image=", 0) == 0 && v.size() > 6) {
    b->blur = false;
    b->image = v.substr(6);
    return true;
  }
  *err = "--background wants blur=N or image=FILE";
  return false;
}

// The mask the background effect drew with, at the frame's size (0..255, white = person): the
// same `frames` frames through a segmenter of its own. `frame` is tightly packed I420.
inline bool WriteMask(const std::string& model, const effects::I420Frame& frame, int frames,
                      const std::string& path, std::string* err) {
  effects::PersonSegmenter segmenter;
  cv::Mat mask;
  bool ok = segmenter.LoadModelFile(model, err) == 0;
  for (int i = 0; ok && i < frames; ++i) ok = segmenter.Segment(frame, &mask, err);
  if (ok && !cv::imwrite(path, effects::MaskAtSize(mask, frame.width, frame.height))) {
    *err = "cannot write " + path;
    ok = false;
  }
  return ok;
}

}  // namespace stilltool

#endif  // QORU_TOOLS_STILL_FRAME_H_

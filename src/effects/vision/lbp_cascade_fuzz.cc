// Cascade files are outside input in form (the face model takes only the cascade the build packed,
// by its digest, but the reader must not depend on that). Whatever the bytes: no crash, no read
// out of bounds, and a cascade that loads runs on a small picture.
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effects/vision/lbp_cascade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  effects::LbpCascade cascade;
  std::string err;
  if (!cascade.Load(std::string(reinterpret_cast<const char*>(data), size), &err)) {
    if (err.empty() || !cascade.empty()) abort();
    return 0;
  }
  cv::Mat grey(64, 80, CV_8UC1);
  cv::randu(grey, 0, 255);
  std::vector<cv::Rect> found;
  std::vector<int> neighbours;
  cascade.Detect(grey, 1.1, 3, cv::Size(1, 1), &found, &neighbours);
  if (found.size() != neighbours.size()) abort();
  return 0;
}

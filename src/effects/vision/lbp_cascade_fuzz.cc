// Cascade files are outside input in form (the face model takes only the cascade the build packed,
// by its digest, but the reader must not depend on that). Two ways in: the bytes as a whole file,
// or (first byte odd) byte patches on a small valid cascade, so that the checks behind the XML
// are reached. Whatever the bytes: no crash, no read out of bounds, and a cascade that loads runs
// on a small picture.
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effects/nn/testing/fuzz_bytes.h"
#include "effects/vision/lbp_cascade.h"

namespace {

// Two stages on a 6 x 6 window, two features.
const char kSample[] =
    "<opencv_storage><cascade><stageType>BOOST</stageType><featureType>LBP</featureType>"
    "<height>6</height><width>6</width><stageParams><maxDepth>1</maxDepth></stageParams>"
    "<featureParams><maxCatCount>256</maxCatCount></featureParams><stages>"
    "<_><stageThreshold>-1</stageThreshold><weakClassifiers><_><internalNodes>"
    "0 -1 0 -1 -1 -17409 -1 -1 -1 -1 -1</internalNodes><leafValues>-1 1</leafValues></_>"
    "</weakClassifiers></_>"
    "<_><stageThreshold>-2.5e-1</stageThreshold><weakClassifiers><_><internalNodes>"
    "0 -1 1 5 -1 -1 -1 -1 -1 -1 7</internalNodes><leafValues>-0.5 0.75</leafValues></_>"
    "</weakClassifiers></_></stages>"
    "<features><_><rect>0 0 2 2</rect></_><_><rect>1 1 1 1</rect></_></features>"
    "</cascade></opencv_storage>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  effects::LbpCascade cascade;
  std::string err;
  if (!cascade.Load(fuzzing::WholeOrPatched(data, size, kSample), &err)) {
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

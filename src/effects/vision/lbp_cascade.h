// The face detector's fallback: a boosted cascade of LBP features (the format of OpenCV's cascade
// files, such as opencv-data's lbpcascade_frontalface_improved.xml) evaluated here, the way
// OpenCV's CascadeClassifier::detectMultiScale does, on OpenCV's own resize and integral. Our own
// evaluator keeps OpenCV's objdetect module, and the DNN module, calib3d, features2d, flann and
// protobuf it loads, out of the pre-processor for a fallback that rarely runs.
#ifndef QORU_EFFECTS_VISION_LBP_CASCADE_H_
#define QORU_EFFECTS_VISION_LBP_CASCADE_H_

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace effects {

class LbpCascade {
 public:
  // Reads the cascade from the bytes of its XML file: stage type BOOST, feature type LBP, stumps
  // (depth 1) on 256 categories. False with the reason for anything else, or a damaged file.
  bool Load(const std::string& xml, std::string* err);
  bool empty() const { return stages_.empty(); }

  // The objects in an 8-bit grey picture: windows accepted at scales growing by `scale_factor`
  // (windows from `min_size` up to the picture), grouped where they overlap; a group needs more
  // than `min_neighbours` windows. *neighbours gets each group's window count.
  void Detect(const cv::Mat& grey, double scale_factor, int min_neighbours, cv::Size min_size,
              std::vector<cv::Rect>* found, std::vector<int>* neighbours) const;

 private:
  struct Stump {
    int feature;
    int subset[8];  // the categories (0..255) that take the left leaf, as bits
    float left, right;
  };
  struct Stage {
    int first, count;  // stumps_[first, first + count)
    float threshold;
  };
  // Stage sums over the window at (x, y) of an integral picture; >0 accepted, 0 refused at the
  // first stage, <0 refused later.
  int Classify(const cv::Mat& sum, int x, int y) const;

  int width_ = 0, height_ = 0;
  std::vector<cv::Rect> features_;  // the top-left block of each 3 x 3 grid
  std::vector<Stump> stumps_;
  std::vector<Stage> stages_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_VISION_LBP_CASCADE_H_

// Finds the person in video frames: MediaPipe's selfie segmentation networks (read by our TFLite
// reader, run by our kernels: nn/) on a small RGB copy of the I420 frame. The landscape
// network (256x144) serves frames wider than 4:3, the square one (256x256) the others, since a
// picture squeezed far from the network's own shape is segmented badly. The person probability
// is smoothed over time so that edges do not flicker on a still person.
#ifndef QORU_EFFECTS_VISION_PERSON_SEGMENTER_H_
#define QORU_EFFECTS_VISION_PERSON_SEGMENTER_H_

#include <memory>
#include <opencv2/core.hpp>
#include <string>

#include "effects/st_mobile.h"
#include "effects/vision/face_detector.h"

namespace effects {

// The two networks of a segmentation model file.
enum class SegmentationNet { kSquare, kLandscape };

// Not thread-safe: one thread at a time per segmenter.
class PersonSegmenter {
 public:
  PersonSegmenter();
  ~PersonSegmenter();
  PersonSegmenter(const PersonSegmenter&) = delete;
  PersonSegmenter& operator=(const PersonSegmenter&) = delete;

  // Loads one network from the bytes of its TFLite file. It must take one 1xHxWx3 picture and
  // give one 1xHxWx1 mask of the same size. False with *err otherwise (the slot stays empty).
  bool LoadNetwork(SegmentationNet which, std::string bytes, std::string* err);
  bool has_network(SegmentationNet which) const;

  // Reads a segmentation model file (our zip format, docs/effects.md) and loads its networks.
  // ST_E_FILE_NOT_FOUND, or ST_E_INVALID_FILE with *err when the archive, its manifest or a
  // network it names is damaged, or when it names no network.
  st_result_t LoadModelFile(const std::string& path, std::string* err);

  // The network that serves frames of this size: landscape for frames wider than 4:3, square
  // for the others; the other one when only one is loaded.
  SegmentationNet NetworkFor(int width, int height) const;

  // Segments one frame of a video (1x1 to ST_MOBILE_MAX_WIDTH x ST_MOBILE_MAX_HEIGHT). *mask
  // becomes the person probability at the network's resolution (CV_8U, 255 = person), smoothed
  // with the masks of the frames before; a change of network (frame shape) starts afresh.
  // False with *err when no network is loaded or the frame cannot be scaled. `guide`, when given, becomes the
  // frame's Y plane at the mask's size (CV_8U, BT.601 limited range), as the network saw it;
  // `rgb` the whole picture the network saw (CV_8UC3, R, G, B).
  bool Segment(const I420Frame& frame, cv::Mat* mask, std::string* err, cv::Mat* guide = nullptr,
               cv::Mat* rgb = nullptr);

  // Forgets the frames before: the next frame's mask is its own.
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The mask scaled to the frame's size (bilinear), as tools and tests want it.
cv::Mat MaskAtSize(const cv::Mat& mask, int width, int height);

}  // namespace effects

#endif  // QORU_EFFECTS_VISION_PERSON_SEGMENTER_H_

// Finds faces in one I420 frame: MediaPipe's BlazeFace short-range network run by our own kernels
// (blazeface.h, onnx_net.h), or an LBP cascade (lbp_cascade.h) when no network could be loaded.
// Results are per frame and unsmoothed; FaceTracker (face_tracker.h) follows them over time.
#ifndef QORU_EFFECTS_VISION_FACE_DETECTOR_H_
#define QORU_EFFECTS_VISION_FACE_DETECTOR_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/st_mobile.h"

namespace effects {

// A planar YUV 4:2:0 frame. Chroma planes are ((width + 1) / 2) x ((height + 1) / 2).
struct I420Frame {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  int width = 0;
  int height = 0;
};

// The frame the detect and segment calls get: one buffer with one stride, the Y plane followed by
// U and V, each ((stride + 1) / 2) x ((height + 1) / 2).
inline I420Frame OneStrideFrame(const uint8_t* image, int width, int height, int stride) {
  int chroma_stride = (stride + 1) / 2;
  const uint8_t* u = image + size_t(stride) * height;
  return I420Frame{
      image, u,     u + size_t(chroma_stride) * ((height + 1) / 2), stride, chroma_stride,
      width, height};
}

// One face as the detector saw it, in frame pixels. Points follow the ST_FACE_POINT_* order.
struct DetectedFace {
  float score = 0;
  st_rectf_t rect = {0, 0, 0, 0};
  st_pointf_t points[ST_MOBILE_FACE_POINTS] = {};
  bool points_estimated = false;
  float merge_weight = 1;  // the detector's own: how much this view counts when views are merged
};

// Not thread-safe: one thread at a time per detector.
class FaceDetector {
 public:
  FaceDetector();
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // Loads the BlazeFace network from the bytes of its ONNX file and checks that it has the
  // expected outputs. False with *err when it cannot be used.
  bool LoadNetwork(const std::string& onnx, std::string* err);
  // Loads the LBP cascade from the bytes of its XML file (OpenCV's format).
  bool LoadCascade(const std::string& xml, std::string* err);

  bool has_network() const;
  bool has_cascade() const;

  // Finds up to ST_MOBILE_MAX_FACES faces in a still picture, best first. Uses the network when
  // one is loaded, else the cascade. The frame must be valid (1..ST_MOBILE_MAX_WIDTH/HEIGHT,
  // strides large enough). False with *err when neither detector is loaded.
  bool Detect(const I420Frame& frame, std::vector<DetectedFace>* faces, std::string* err);

  // The same for a video frame, cheaper: the faces `tracked` on the previous frames are looked
  // for again near their boxes, and the search for new ones is spread over several frames (with
  // a wide frame, one half of it per search) while faces are followed or after a frame without
  // any. Faces not found again are left out. The first frame, and the first of a new size, are
  // searched whole.
  bool DetectVideo(const I420Frame& frame, const std::vector<st_rectf_t>& tracked,
                   std::vector<DetectedFace>* faces, std::string* err);

 private:
  bool Run(const I420Frame& frame, const std::vector<st_rectf_t>* tracked,
           std::vector<DetectedFace>* faces, std::string* err);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Overlap of two boxes: intersection over union, 0 for empty boxes.
float BoxIoU(const st_rectf_t& a, const st_rectf_t& b);

// Least overlap at which two boxes are taken for the same face, everywhere faces are matched: a
// detection continuing a track, a look around a followed face, a search finding a face already
// known. A pair at exactly this overlap matches.
constexpr float kMatchOverlap = 0.3f;
inline bool SameFace(float overlap) { return overlap >= kMatchOverlap; }

}  // namespace effects

#endif  // QORU_EFFECTS_VISION_FACE_DETECTOR_H_

// Follows detected faces from frame to frame: matches them by overlap, gives each a track id that
// stays while the face stays in view, and smooths box and key points with a One-Euro filter
// (Casiez, Roussel, Vogel 2012: a low-pass whose cut-off rises with the speed of the signal) so
// that warps and stickers do not jitter on a still face yet follow a moving one closely.
#ifndef QORU_EFFECTS_VISION_FACE_TRACKER_H_
#define QORU_EFFECTS_VISION_FACE_TRACKER_H_

#include <vector>

#include "effects/st_mobile.h"
#include "effects/vision/face_detector.h"

namespace effects {

class FaceTracker {
 public:
  FaceTracker();
  ~FaceTracker();
  // Frames are taken to come at this rate: the detect call carries no time stamp.
  static constexpr float kFrameInterval = 1.0f / 30.0f;
  // A face the detector misses is reported (unmoved) for this many frames before it is dropped,
  // so that a single missed frame does not make a sticker blink.
  static constexpr int kMaxMissed = 1;

  // Takes this frame's detections (best first) and writes the followed faces into `out`
  // (face_count and faces; `detected` is the caller's). A change of frame size starts afresh.
  void Update(const std::vector<DetectedFace>& faces, int width, int height,
              st_mobile_human_action_t* out);
  // Forgets every face (e.g. when detection is switched off).
  void Reset();
  // The boxes of the faces followed on frames of this size (none after a change of size): where
  // the detector looks for them next.
  void Boxes(int width, int height, std::vector<st_rectf_t>* boxes) const;

 private:
  struct Track;
  std::vector<Track> tracks_;
  int next_id_ = 1;
  int width_ = 0, height_ = 0;
};

}  // namespace effects

#endif  // QORU_EFFECTS_VISION_FACE_TRACKER_H_

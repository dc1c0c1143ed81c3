#include "effects/vision/face_tracker.h"

#include <algorithm>
#include <cmath>

namespace effects {
namespace {

// Values tried on camera-like input (a still picture with sensor noise, and the same picture
// moving): at 1 Hz a still face's points move less than 0.2 pixel from frame to frame; beta (per
// face width per second) gives a face moving one face width per second a cut-off of 5 Hz.
constexpr float kMinCutoff = 1.0f;
constexpr float kBeta = 4.0f;
constexpr float kDerivativeCutoff = 1.0f;

// Box (4 values) and key points (2 per point), filtered one by one.
constexpr int kValues = 4 + 2 * ST_MOBILE_FACE_POINTS;

float Alpha(float cutoff, float dt) {
  float tau = 1.0f / (2.0f * float(M_PI) * cutoff);
  return 1.0f / (1.0f + tau / dt);
}

void ToValues(const DetectedFace& f, float* v) {
  v[0] = f.rect.left;
  v[1] = f.rect.top;
  v[2] = f.rect.right;
  v[3] = f.rect.bottom;
  for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k) {
    v[4 + 2 * k] = f.points[k].x;
    v[5 + 2 * k] = f.points[k].y;
  }
}

void FromValues(const float* v, DetectedFace* f) {
  f->rect = {v[0], v[1], v[2], v[3]};
  for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k) f->points[k] = {v[4 + 2 * k], v[5 + 2 * k]};
}

}  // namespace

// One filter per face rather than per value: the cut-off follows the speed of the whole face
// (its box centre and width), so the noise of a single key point (the ears are the noisiest)
// does not open the filter for itself, while a moving head carries all its points along at once.
struct FaceTracker::Track {
  int id = 0;
  int missed = 0;
  bool matched = false;
  bool started = false;
  float values[kValues] = {};
  float speed_x = 0, speed_y = 0, speed_w = 0;  // pixels per second, low-passed
  DetectedFace smoothed;

  void Follow(const DetectedFace& raw) {
    float in[kValues];
    ToValues(raw, in);
    if (!started) {
      started = true;
      std::copy(in, in + kValues, values);
    } else {
      const float dt = kFrameInterval;
      float dx = ((in[0] + in[2]) - (values[0] + values[2])) / 2 / dt;
      float dy = ((in[1] + in[3]) - (values[1] + values[3])) / 2 / dt;
      float dw = ((in[2] - in[0]) - (values[2] - values[0])) / dt;
      float ad = Alpha(kDerivativeCutoff, dt);
      speed_x += ad * (dx - speed_x);
      speed_y += ad * (dy - speed_y);
      speed_w += ad * (dw - speed_w);
      float width = std::max(1.0f, values[2] - values[0]);
      float speed = std::sqrt(speed_x * speed_x + speed_y * speed_y + speed_w * speed_w) / width;
      float a = Alpha(kMinCutoff + kBeta * speed, dt);
      for (int i = 0; i < kValues; ++i) values[i] += a * (in[i] - values[i]);
    }
    FromValues(values, &smoothed);
    smoothed.score = raw.score;
    smoothed.points_estimated = raw.points_estimated;
  }
};

FaceTracker::FaceTracker() = default;
FaceTracker::~FaceTracker() = default;

void FaceTracker::Reset() { tracks_.clear(); }

void FaceTracker::Boxes(int width, int height, std::vector<st_rectf_t>* boxes) const {
  boxes->clear();
  if (width != width_ || height != height_) return;
  for (const Track& t : tracks_) boxes->push_back(t.smoothed.rect);
}

void FaceTracker::Update(const std::vector<DetectedFace>& faces, int width, int height,
                         st_mobile_human_action_t* out) {
  if (width != width_ || height != height_) {
    tracks_.clear();
    width_ = width;
    height_ = height;
  }
  for (Track& t : tracks_) t.matched = false;

  // Greedy matching, best overlap first.
  struct Pair {
    float iou;
    size_t track, face;
  };
  std::vector<Pair> pairs;
  for (size_t t = 0; t < tracks_.size(); ++t)
    for (size_t f = 0; f < faces.size(); ++f) {
      float iou = BoxIoU(tracks_[t].smoothed.rect, faces[f].rect);
      if (SameFace(iou)) pairs.push_back({iou, t, f});
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
  std::vector<bool> face_used(faces.size(), false);
  for (const Pair& p : pairs) {
    Track& t = tracks_[p.track];
    if (t.matched || face_used[p.face]) continue;
    t.matched = true;
    face_used[p.face] = true;
    t.missed = 0;
    t.Follow(faces[p.face]);
  }

  // Faces no longer seen go after kMaxMissed frames.
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [](Track& t) { return !t.matched && ++t.missed > kMaxMissed; }),
                tracks_.end());

  // New faces, best first, while there is room.
  for (size_t f = 0; f < faces.size() && tracks_.size() < ST_MOBILE_MAX_FACES; ++f) {
    if (face_used[f]) continue;
    Track t;
    t.id = next_id_;
    // Ids are positive and never repeat within a handle's life (wrapping after 2^31 faces).
    next_id_ = next_id_ == INT32_MAX ? 1 : next_id_ + 1;
    t.matched = true;
    t.Follow(faces[f]);
    tracks_.push_back(std::move(t));
  }

  out->face_count = int32_t(tracks_.size());
  for (size_t i = 0; i < tracks_.size(); ++i) {
    const Track& t = tracks_[i];
    st_mobile_face_t& o = out->faces[i];
    o.id = t.id;
    o.score = t.smoothed.score;
    o.rect = t.smoothed.rect;
    for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k) o.points[k] = t.smoothed.points[k];
    const st_pointf_t& re = o.points[ST_FACE_POINT_RIGHT_EYE];
    const st_pointf_t& le = o.points[ST_FACE_POINT_LEFT_EYE];
    o.roll = std::atan2(le.y - re.y, le.x - re.x);
    o.points_estimated = t.smoothed.points_estimated ? 1 : 0;
  }
}

}  // namespace effects

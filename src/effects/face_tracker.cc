#include "effects/face_tracker.h"

#include <algorithm>
#include <cmath>

namespace effects {
namespace {

// Values tried on camera-like input (a still picture with sensor noise, and the same picture
// moving): below 1 Hz a still face's points stay within a pixel; beta lets a face moving one
// face width per second through with a cut-off of several hertz.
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

float OneEuroFilter::Filter(float x, float dt, float scale) {
  if (!started_) {
    started_ = true;
    x_ = x;
    dx_ = 0;
    return x;
  }
  float dx = (x - x_) / dt;
  dx_ += Alpha(d_cutoff_, dt) * (dx - dx_);
  float speed = scale > 0 ? std::fabs(dx_) / scale : 0;
  float cutoff = min_cutoff_ + beta_ * speed;
  x_ += Alpha(cutoff, dt) * (x - x_);
  return x_;
}

struct FaceTracker::Track {
  int id = 0;
  int missed = 0;
  bool matched = false;
  DetectedFace smoothed;
  std::vector<OneEuroFilter> filters =
      std::vector<OneEuroFilter>(kValues, OneEuroFilter(kMinCutoff, kBeta, kDerivativeCutoff));

  void Follow(const DetectedFace& raw) {
    float in[kValues], out[kValues];
    ToValues(raw, in);
    float scale = std::max(1.0f, raw.rect.right - raw.rect.left);
    for (int i = 0; i < kValues; ++i) out[i] = filters[i].Filter(in[i], kFrameInterval, scale);
    FromValues(out, &smoothed);
    smoothed.score = raw.score;
    smoothed.points_estimated = raw.points_estimated;
  }
};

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
      if (iou >= kMatchOverlap) pairs.push_back({iou, t, f});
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

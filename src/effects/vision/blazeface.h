// BlazeFace short-range, the network the face detector runs: its input, its 896 anchors, its
// four outputs, and the faces they give in one part of the frame, merged MediaPipe's way. The
// tiling of frames and the following of faces over time are face_detector.cc's.
#ifndef QORU_EFFECTS_VISION_BLAZEFACE_H_
#define QORU_EFFECTS_VISION_BLAZEFACE_H_

#include <cstddef>
#include <vector>

#include "effects/st_mobile.h"
#include "effects/vision/face_detector.h"

namespace effects {
namespace blazeface {

// A 128x128 RGB input and 896 anchors on two grids.
constexpr int kInputSize = 128;
constexpr int kRegressors = 16;  // box centre x/y, width, height, then six x/y points
constexpr int kAnchors0 = 16 * 16 * 2;
constexpr int kAnchors1 = 8 * 8 * 6;
constexpr int kAnchors = kAnchors0 + kAnchors1;

// MediaPipe's settings for this network: a score of 0.5 and overlap 0.3 for the weighted merge.
constexpr float kScoreThreshold = 0.5f;
constexpr float kMergeOverlap = 0.3f;

struct Anchor {
  float x, y;  // centre in input pixels
};

// The anchors' centres, in the outputs' order: the 16x16 grid (2 a cell), then the 8x8 (6).
std::vector<Anchor> MakeAnchors();

// A part of the frame that the network sees. `cut_*` marks the sides where the tile ends inside
// the frame: a face crossing such a side is seen only in part.
struct Tile {
  int x, y, width, height;
  bool cut_left, cut_top, cut_right, cut_bottom;
};

bool CrossesCut(const st_rectf_t& r, const Tile& t);

// Where a tile lands in the input: scaled to fit 128x128 with its aspect kept (width x height),
// centred on black (pad_x, pad_y), as the network was trained on square crops.
struct Letterbox {
  int width, height, pad_x, pad_y;
};
Letterbox LetterboxFor(const Tile& t);

// The network's answer for one input: per grid, a score logit per anchor and kRegressors values
// per anchor.
struct Answer {
  const float* scores[2];
  const float* regressors[2];
};

// Appends the faces of `answer` scoring at least kScoreThreshold, in frame pixels. A face cut
// by the tile's inner edge gets a small merge weight: where the other tile sees it whole, that
// view wins the merge.
void Decode(const Answer& answer, const std::vector<Anchor>& anchors, const Tile& t,
            const Letterbox& box, std::vector<DetectedFace>* candidates);

// Merges overlapping candidates into their score-weighted mean (MediaPipe's "weighted" NMS),
// which is steadier from frame to frame than keeping the single best box; at most `max_faces`,
// best first.
std::vector<DetectedFace> WeightedMerge(std::vector<DetectedFace> candidates, size_t max_faces);

}  // namespace blazeface
}  // namespace effects

#endif  // QORU_EFFECTS_VISION_BLAZEFACE_H_

/*
 * Turns BlazeFace's raw outputs for one tile into face candidates in frame pixels and merges them.
 * MakeAnchors gives the fixed anchor centres, and LetterboxFor gives where a tile sits in the
 * 128x128 input. Decode uses both to map each scoring anchor's offsets back through the letterbox
 * into frame pixels, and it weights down boxes that cross a cut side, judged by CrossesCut.
 * WeightedMerge then clusters the overlapping candidates from every tile and averages each
 * cluster.
 */
#include "effects/vision/blazeface.h"

#include <algorithm>
#include <cmath>

namespace effects {
namespace blazeface {
namespace {

float Sigmoid(float logit) {
  logit = std::clamp(logit, -80.0f, 80.0f);  // also turns NaN from a broken network into 80/-80
  // The clamp keeps exp inside float range: e^80 is about 5.5e34, well below the float maximum.
  return 1.0f / (1.0f + std::exp(-logit));
}

}  // namespace

std::vector<Anchor> MakeAnchors() {
  std::vector<Anchor> anchors;
  anchors.reserve(kAnchors);
  struct Layer {
    int grid, per_cell;
  } layers[] = {{16, 2}, {8, 6}};
  for (const Layer& l : layers) {
    // The 16-grid gives 8-pixel cells with centres 4, 12 and so on, and the 8-grid gives 16-pixel
    // cells with centres 8, 24 and so on. Every anchor in a cell shares that centre, giving 512 +
    // 384 = 896 anchors.
    float cell = float(kInputSize) / l.grid;
    for (int y = 0; y < l.grid; ++y)
      for (int x = 0; x < l.grid; ++x)
        for (int a = 0; a < l.per_cell; ++a)
          anchors.push_back({(x + 0.5f) * cell, (y + 0.5f) * cell});
  }
  return anchors;
}

bool CrossesCut(const st_rectf_t& r, const Tile& t) {
  return (t.cut_left && r.left < t.x) || (t.cut_top && r.top < t.y) ||
         (t.cut_right && r.right > t.x + t.width) || (t.cut_bottom && r.bottom > t.y + t.height);
}

Letterbox LetterboxFor(const Tile& t) {
  float scale = float(kInputSize) / std::max(t.width, t.height);
  // A 640x720 tile gets scale 128/720, so sw = lround(113.8) = 114 and sh = 128, which puts pad_x
  // at 7. The lower bound of 1 keeps Decode's divisions by the box size from being by zero.
  int sw = std::clamp(int(std::lround(t.width * scale)), 1, kInputSize);
  int sh = std::clamp(int(std::lround(t.height * scale)), 1, kInputSize);
  return {sw, sh, (kInputSize - sw) / 2, (kInputSize - sh) / 2};
}

void Decode(const Answer& answer, const std::vector<Anchor>& anchors, const Tile& t,
            const Letterbox& box, std::vector<DetectedFace>* candidates) {
  // Letterbox pixels back to frame pixels.
  float fx = float(t.width) / box.width, fy = float(t.height) / box.height;
  auto to_frame = [&](float x, float y) {
    return st_pointf_t{t.x + (x - box.pad_x) * fx, t.y + (y - box.pad_y) * fy};
  };
  for (int layer = 0; layer < 2; ++layer) {
    int count = layer == 0 ? kAnchors0 : kAnchors1;
    int base = layer == 0 ? 0 : kAnchors0;
    const float* s = answer.scores[layer];
    const float* r = answer.regressors[layer];
    for (int i = 0; i < count; ++i) {
      float score = Sigmoid(s[i]);
      // Written as a negated >= so that a NaN score is skipped as well.
      if (!(score >= kScoreThreshold)) continue;
      const float* g = r + size_t(i) * kRegressors;
      bool finite = true;
      for (int k = 0; k < kRegressors; ++k) finite = finite && std::isfinite(g[k]);
      if (!finite || !(g[2] > 0) || !(g[3] > 0)) continue;
      const Anchor& a = anchors[base + i];
      DetectedFace c;
      c.score = score;
      // The box centre is an offset from the anchor, and so is each key point read at 419, but not
      // from the box centre.
      float cx = a.x + g[0], cy = a.y + g[1];
      st_pointf_t tl = to_frame(cx - g[2] / 2, cy - g[3] / 2);
      st_pointf_t br = to_frame(cx + g[2] / 2, cy + g[3] / 2);
      c.rect = {tl.x, tl.y, br.x, br.y};
      for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k)
        c.points[k] = to_frame(a.x + g[4 + 2 * k], a.y + g[5 + 2 * k]);
      // A cut face still takes part but counts for 1% in the sort and the mean.
      c.merge_weight = CrossesCut(c.rect, t) ? 0.01f : 1.0f;
      candidates->push_back(c);
    }
  }
}

std::vector<DetectedFace> WeightedMerge(std::vector<DetectedFace> candidates, size_t max_faces) {
  std::sort(candidates.begin(), candidates.end(), [](const DetectedFace& a, const DetectedFace& b) {
    return a.score * a.merge_weight > b.score * b.merge_weight;
  });
  std::vector<DetectedFace> out;
  std::vector<bool> used(candidates.size(), false);
  // Each unused candidate, taken in weighted-score order, seeds a cluster of every later unused
  // box overlapping it by more than kMergeOverlap. Candidates left once max_faces clusters exist
  // are dropped.
  for (size_t i = 0; i < candidates.size() && out.size() < max_faces; ++i) {
    if (used[i]) continue;
    const DetectedFace& best = candidates[i];
    DetectedFace sum;
    float weight = 0;
    for (size_t j = i; j < candidates.size(); ++j) {
      if (used[j]) continue;
      if (j != i && BoxIoU(best.rect, candidates[j].rect) <= kMergeOverlap) continue;
      used[j] = true;
      const DetectedFace& c = candidates[j];
      float w = c.score * c.merge_weight;
      weight += w;
      sum.rect.left += w * c.rect.left;
      sum.rect.top += w * c.rect.top;
      sum.rect.right += w * c.rect.right;
      sum.rect.bottom += w * c.rect.bottom;
      for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k) {
        sum.points[k].x += w * c.points[k].x;
        sum.points[k].y += w * c.points[k].y;
      }
    }
    DetectedFace merged;
    merged.score = best.score;
    // Each side is a weight-averaged mean, e.g. lefts 100 and 110 with weights 0.9 and 0.6 give
    // 156 / 1.5 = 104. The score stays the seed's.
    merged.rect = {sum.rect.left / weight, sum.rect.top / weight, sum.rect.right / weight,
                   sum.rect.bottom / weight};
    for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k)
      merged.points[k] = {sum.points[k].x / weight, sum.points[k].y / weight};
    out.push_back(merged);
  }
  return out;
}

}  // namespace blazeface
}  // namespace effects

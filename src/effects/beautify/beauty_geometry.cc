/*
 * Turns the detector's key points into one frame per face (eye positions, unit axes, eye and mouth
 * distances, half width). From a frame it derives pixel rectangles bounding where the face
 * shader's warps and skin mask can act, using the same FaceModel constants as the shader.
 * SplitFrame cuts the picture along the edges of those rectangles into face and non-face cells.
 * SplitByFlat divides a rectangle into runs of flat and non-flat tiles. Rectangles keep even edges
 * so that half-resolution passes line up with them.
 */
#include "effects/beautify/beauty_geometry.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

bool Finite(const st_pointf_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

float Dot(float ax, float ay, const float b[2]) { return ax * b[0] + ay * b[1]; }

// Grows [x0,x1]x[y0,y1] by the bounding box of an ellipse with half axes a (along u) and b (along
// v) around (cx, cy).
void AddEllipse(const FaceFrame& f, float cx, float cy, float a, float b, float box[4]) {
  // The half extent of a rotated ellipse along x is sqrt((a*ux)^2 + (b*vx)^2); with u = (1,0) and
  // v = (0,1), ex is a and ey is b.
  float ex = std::sqrt(a * f.u[0] * a * f.u[0] + b * f.v[0] * b * f.v[0]);
  float ey = std::sqrt(a * f.u[1] * a * f.u[1] + b * f.v[1] * b * f.v[1]);
  box[0] = std::min(box[0], cx - ex);
  box[1] = std::min(box[1], cy - ey);
  box[2] = std::max(box[2], cx + ex);
  box[3] = std::max(box[3], cy + ey);
}

// The box (x0, y0, x1, y1) grown by `margin`, clamped to the picture, with even edges so that
// the half-resolution passes cover whole texels of it; empty when nothing is left.
PixelRect BoxRect(const float box[4], int width, int height, int margin) {
  auto clampi = [](float x, int lo, int hi) {
    // The negated test also sends NaN to lo, which a plain x <= lo would not.
    if (!(x > lo)) return lo;  // also NaN
    if (x >= hi) return hi;
    return static_cast<int>(x);
  };
  PixelRect out;
  // & ~1 rounds the start down to even, so 13 becomes 12.
  out.x0 = clampi(std::floor(box[0]) - margin, 0, width) & ~1;
  out.y0 = clampi(std::floor(box[1]) - margin, 0, height) & ~1;
  // box[2] is the last covered pixel, so its exclusive end is ceil + 1, rounded up to even and
  // capped at width. For example, 20.3 gives 21, then 22, which stays 22.
  out.x1 = std::min(width, (clampi(std::ceil(box[2]) + margin + 1, 0, width) + 1) & ~1);
  out.y1 = std::min(height, (clampi(std::ceil(box[3]) + margin + 1, 0, height) + 1) & ~1);
  // An empty box becomes the default PixelRect, so callers test a single form of empty.
  if (out.Empty()) return PixelRect{};
  return out;
}

}  // namespace

bool MakeFaceFrame(const st_mobile_face_t& face, int width, int height, FaceFrame* out) {
  const st_pointf_t& re = face.points[ST_FACE_POINT_RIGHT_EYE];
  const st_pointf_t& le = face.points[ST_FACE_POINT_LEFT_EYE];
  // Without both eyes there is no axis, so the face is dropped.
  if (!Finite(re) || !Finite(le)) return false;
  float dx = le.x - re.x, dy = le.y - re.y;
  float d = std::sqrt(dx * dx + dy * dy);
  // A face smaller than this has no pixels to beautify; a huge one is a broken record.
  if (!(d >= 4.0f) || d > 4.0f * static_cast<float>(std::max(width, height))) return false;
  FaceFrame f;
  f.right_eye[0] = re.x;
  f.right_eye[1] = re.y;
  f.left_eye[0] = le.x;
  f.left_eye[1] = le.y;
  f.eye_mid[0] = (re.x + le.x) * 0.5f;
  f.eye_mid[1] = (re.y + le.y) * 0.5f;
  f.u[0] = dx / d;
  f.u[1] = dy / d;
  // v is u turned a quarter turn; with u = (1,0) it is (0,1), which points down the picture in
  // y-down coordinates.
  f.v[0] = -f.u[1];
  f.v[1] = f.u[0];
  f.eye_dist = d;

  // The mouth and nose say which side of the eye line the face lies on (a mirrored picture
  // swaps the eyes) and how long it is.
  const st_pointf_t& mouth = face.points[ST_FACE_POINT_MOUTH];
  const st_pointf_t& nose = face.points[ST_FACE_POINT_NOSE_TIP];
  // Without a mouth point, the mouth distance falls back to one eye distance.
  float down = 0.0f, mouth_down = d;
  if (Finite(mouth)) {
    mouth_down = Dot(mouth.x - f.eye_mid[0], mouth.y - f.eye_mid[1], f.v);
    down += mouth_down;
  }
  if (Finite(nose)) down += Dot(nose.x - f.eye_mid[0], nose.y - f.eye_mid[1], f.v);
  // When the mouth and nose lie on the negative side of the eye line (swapped eyes), v and the
  // mouth distance are flipped so that v points down the face.
  if (down < 0.0f) {
    f.v[0] = -f.v[0];
    f.v[1] = -f.v[1];
    mouth_down = -mouth_down;
  }
  // With d = 40, the mouth distance is kept within 24 to 64.
  f.mouth_dist = std::clamp(mouth_down, 0.6f * d, 1.6f * d);

  f.half_width = d;
  const st_pointf_t& rr = face.points[ST_FACE_POINT_RIGHT_EAR];
  const st_pointf_t& lr = face.points[ST_FACE_POINT_LEFT_EAR];
  // The ears are used only when the points are not estimated. With the ears 100 px apart and d =
  // 40, the half width is 47, already inside 36 to 52.
  if (!face.points_estimated && Finite(rr) && Finite(lr)) {
    // The ears sit a little outside the cheeks.
    float ears = std::fabs(Dot(lr.x - rr.x, lr.y - rr.y, f.u));
    f.half_width = std::clamp(0.47f * ears, 0.9f * d, 1.3f * d);
  }
  // A face whose whole region falls outside the picture is dropped.
  if (FaceRegion(f, width, height, 0).Empty()) return false;
  *out = f;
  return true;
}

std::vector<FaceFrame> MakeFaceFrames(const st_mobile_human_action_t* human, int width,
                                      int height) {
  std::vector<FaceFrame> faces;
  if (!human) return faces;
  // A negative face_count yields no faces, and one above the limit is cut to it.
  int n = std::clamp(human->face_count, 0, ST_MOBILE_MAX_FACES);
  for (int i = 0; i < n; ++i) {
    FaceFrame f;
    if (MakeFaceFrame(human->faces[i], width, height, &f)) faces.push_back(f);
  }
  return faces;
}

PixelRect FaceRegion(const FaceFrame& f, int width, int height, int margin) {
  using M = FaceModel;
  // The box starts as the eye midpoint, so it is never inverted before the first ellipse.
  float box[4] = {f.eye_mid[0], f.eye_mid[1], f.eye_mid[0], f.eye_mid[1]};
  float m = f.mouth_dist, d = f.eye_dist;
  // Skin and narrowing ellipse (the narrowing one contains the skin one).
  float cx = f.eye_mid[0] + f.v[0] * M::kCenterDown * m;
  float cy = f.eye_mid[1] + f.v[1] * M::kCenterDown * m;
  // The larger of the up and down extents is used both ways, so the box covers both halves of the
  // ellipse.
  AddEllipse(f, cx, cy, f.half_width * M::kSkinX * M::kNarrowX,
             m * std::max(M::kSkinUp, M::kSkinDown) * M::kNarrowY, box);
  // Jaw circle around the chin.
  float r = M::kJawRadius * d;
  AddEllipse(f, f.eye_mid[0] + f.v[0] * M::kChinDown * m, f.eye_mid[1] + f.v[1] * M::kChinDown * m,
             r, r, box);
  // Cheek circles.
  r = M::kCheekRadius * d;
  for (float side : {-1.0f, 1.0f}) {
    float ox = side * M::kCheekX * f.half_width, oy = M::kCheekDown * m;
    AddEllipse(f, f.eye_mid[0] + f.u[0] * ox + f.v[0] * oy,
               f.eye_mid[1] + f.u[1] * ox + f.v[1] * oy, r, r, box);
  }
  // Eye circles.
  r = M::kEyeRadius * d;
  AddEllipse(f, f.right_eye[0], f.right_eye[1], r, r, box);
  AddEllipse(f, f.left_eye[0], f.left_eye[1], r, r, box);

  return BoxRect(box, width, height, margin);
}

PixelRect Grown(const PixelRect& r, int margin, int width, int height) {
  if (r.Empty()) return PixelRect{};
  // The exclusive end goes back to the last pixel, since BoxRect adds the 1 again. For [10,20)
  // with margin 2, x0 becomes 8 and x1 becomes 22.
  const float box[4] = {static_cast<float>(r.x0), static_cast<float>(r.y0),
                        static_cast<float>(r.x1 - 1), static_cast<float>(r.y1 - 1)};
  return BoxRect(box, width, height, margin);
}

PixelRect SkinRegion(const FaceFrame& f, int width, int height, int margin) {
  using M = FaceModel;
  float box[4] = {f.eye_mid[0], f.eye_mid[1], f.eye_mid[0], f.eye_mid[1]};
  float m = f.mouth_dist;
  AddEllipse(f, f.eye_mid[0] + f.v[0] * M::kCenterDown * m,
             f.eye_mid[1] + f.v[1] * M::kCenterDown * m, f.half_width * M::kSkinX,
             m * std::max(M::kSkinUp, M::kSkinDown), box);
  return BoxRect(box, width, height, margin);
}

std::vector<Cell> SplitFrame(int width, int height, const std::vector<PixelRect>& regions) {
  // Cuts at 0 and at the size make the cells tile the whole frame.
  std::vector<int> xs = {0, width}, ys = {0, height};
  for (const PixelRect& r : regions) {
    if (r.Empty()) continue;
    xs.push_back(r.x0);
    xs.push_back(r.x1);
    ys.push_back(r.y0);
    ys.push_back(r.y1);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<Cell> cells;
  for (size_t j = 0; j + 1 < ys.size(); ++j) {
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      PixelRect c{xs[i], ys[j], xs[i + 1], ys[j + 1]};
      bool face = false;
      for (const PixelRect& r : regions) {
        // Every region edge is a cut, so a cell lies wholly inside or wholly outside each region,
        // and containment decides its kind.
        if (!r.Empty() && c.x0 >= r.x0 && c.x1 <= r.x1 && c.y0 >= r.y0 && c.y1 <= r.y1) {
          face = true;
          break;
        }
      }
      // Within a row of cells, neighbours of the same kind are merged into one strip, which keeps
      // the number of draws down.
      if (!cells.empty() && cells.back().face == face && cells.back().rect.y0 == c.y0 &&
          cells.back().rect.x1 == c.x0) {
        cells.back().rect.x1 = c.x1;
      } else {
        cells.push_back({c, face});
      }
    }
  }
  return cells;
}

bool FlatTiles::Any() const {
  return std::find(flat.begin(), flat.end(), 1) != flat.end();
}

void SplitByFlat(const PixelRect& r, const FlatTiles& map, std::vector<PixelRect>* flat,
                 std::vector<PixelRect>* rest) {
  if (r.Empty()) return;
  // A map whose size does not match its tile grid is ignored, and the whole rectangle is treated
  // as not flat.
  const bool usable = map.tile > 0 && map.cols > 0 && map.rows > 0 &&
                      map.flat.size() == static_cast<size_t>(map.cols) * map.rows;
  if (!usable) {
    rest->push_back(r);
    return;
  }
  const int t = map.tile;
  // One band per tile row, clipped to the rectangle.
  for (int ty = r.y0 / t; ty * t < r.y1; ++ty) {
    const int y0 = std::max(r.y0, ty * t), y1 = std::min(r.y1, (ty + 1) * t);
    int x = r.x0;
    while (x < r.x1) {
      const int tx = x / t;
      // Tiles beyond the map count as not flat.
      const bool is_flat = ty < map.rows && tx < map.cols && map.flat[size_t(ty) * map.cols + tx];
      int end = std::min(r.x1, (tx + 1) * t);
      // The run grows tile by tile while the next tile has the same flag.
      while (end < r.x1) {
        const int nx = end / t;
        const bool next = ty < map.rows && nx < map.cols && map.flat[size_t(ty) * map.cols + nx];
        if (next != is_flat) break;
        end = std::min(r.x1, (nx + 1) * t);
      }
      (is_flat ? flat : rest)->push_back(PixelRect{x, y0, end, y1});
      x = end;
    }
  }
}

}  // namespace effects

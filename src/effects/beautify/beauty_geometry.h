// Where the beautifier works on a frame: the face frames it derives from the detector's key
// points, the rectangle each face's passes cover, and the split of the frame into face cells and
// plain cells so that every pixel is drawn exactly once by the final pass.
#ifndef QORU_EFFECTS_BEAUTIFY_BEAUTY_GEOMETRY_H_
#define QORU_EFFECTS_BEAUTIFY_BEAUTY_GEOMETRY_H_

#include <cstdint>
#include <vector>

#include "effects/st_mobile.h"

namespace effects {

// A face in its own frame, in frame pixels. `u` points from the person's right eye to the left
// eye (the roll), `v` from the eyes towards the mouth; both are unit vectors. Sizes follow the
// key points so that every effect scales with the face.
struct FaceFrame {
  float eye_mid[2];  // midpoint of the eyes
  float u[2];        // unit vector along the eye line
  float v[2];        // unit vector down the face
  float eye_dist;    // distance between the eye centres
  float mouth_dist;  // distance from eye_mid to the mouth along v
  float half_width;  // half the face width at the cheeks
  float right_eye[2];
  float left_eye[2];
};

// An integer pixel rectangle [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// Shape of the skin region and of the warps, in units of the face frame. Shared with the shaders
// through uniforms so that the CPU rectangles always contain every pixel a shader may change.
struct FaceModel {
  // Skin ellipse: centre on the line down the face at center_down * mouth_dist below eye_mid,
  // half axes half_width * skin_x, mouth_dist * skin_up (above the centre) and skin_down (below).
  static constexpr float kCenterDown = 0.5f;
  static constexpr float kSkinX = 1.0f;
  static constexpr float kSkinUp = 1.1f;
  static constexpr float kSkinDown = 1.3f;
  // Narrowing region: the skin ellipse widened by these factors.
  static constexpr float kNarrowX = 1.45f;
  static constexpr float kNarrowY = 1.15f;
  // Jaw: the chin sits chin_down * mouth_dist below eye_mid; the jaw warp has radius
  // jaw_radius * eye_dist around it.
  static constexpr float kChinDown = 1.75f;
  static constexpr float kJawRadius = 0.8f;
  // Eye warps: radius in eye distances (under half of it so that the two eyes never overlap).
  static constexpr float kEyeRadius = 0.42f;
  // Face shrink: two points on the lower cheeks (cheek_x half widths out, cheek_down mouth
  // distances below eye_mid) pulled inwards within cheek_radius eye distances.
  static constexpr float kCheekX = 0.85f;
  static constexpr float kCheekDown = 1.05f;
  static constexpr float kCheekRadius = 0.65f;
};

// Builds the frame of `face` in a width x height picture. False for a face whose points are not
// finite, whose eyes coincide or lie less than 4 pixels apart, or that lies wholly outside.
bool MakeFaceFrame(const st_mobile_face_t& face, int width, int height, FaceFrame* out);

// The frames of the usable faces of `human` (null: none), at most ST_MOBILE_MAX_FACES.
std::vector<FaceFrame> MakeFaceFrames(const st_mobile_human_action_t* human, int width, int height);

// The rectangle (clamped to the picture) outside which the face's mask and warps are zero, grown
// by `margin` pixels; coordinates are even so that the half-resolution passes align.
PixelRect FaceRegion(const FaceFrame& face, int width, int height, int margin);
// The same for the skin ellipse alone: outside it the skin mask is zero, so the smoothing's
// guided filter is only read inside it.
PixelRect SkinRegion(const FaceFrame& face, int width, int height, int margin);

// `r` grown by `margin` pixels on every side, clamped to the picture, with even coordinates (an
// empty rectangle stays empty).
PixelRect Grown(const PixelRect& r, int margin, int width, int height);

// A cell of the final pass: `face` cells run the face shader, the others the plain one.
struct Cell {
  PixelRect rect;
  bool face;
};

// Splits the picture into non-overlapping cells that cover it exactly; a cell is a face cell when
// it lies inside one of `regions`. Neighbouring cells of one kind in a row band are merged.
std::vector<Cell> SplitFrame(int width, int height, const std::vector<PixelRect>& regions);

// Where the picture a step draws on is known to hold nothing that sharpening would change: tiles
// of `tile` pixels, row-major, cols x rows, 1 = flat. The background step's strong blur gives
// it; an empty map says nothing.
struct FlatTiles {
  int tile = 0, cols = 0, rows = 0;
  std::vector<uint8_t> flat;
  bool Any() const;
};

// Splits `r` along the tiles of `map` into the rectangles that are flat and the others (each a
// run of tiles of one kind in one tile row, clipped to r), appended to the two lists.
void SplitByFlat(const PixelRect& r, const FlatTiles& map, std::vector<PixelRect>* flat,
                 std::vector<PixelRect>* rest);

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFY_BEAUTY_GEOMETRY_H_

/*
 * Checks the beautifier's geometry on synthetic faces built from a few key points. Face frames
 * must follow the points and the roll, and broken records must be refused. Face and skin regions
 * must hold what the shaders may touch and stay inside the picture. Both splitters are checked by
 * counting hits per pixel rather than by the shape of their cells, so any split that covers every
 * pixel once, with the right kind, passes.
 */
#include "effects/beautify/beauty_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace effects {
namespace {

// An upright face with eyes 40 px apart around (x, y).
st_mobile_face_t Face(float x, float y, float angle = 0.0f) {
  // Zero-initialised, so every point and field the helper does not set stays zero.
  st_mobile_face_t f{};
  auto at = [&](float dx, float dy) {
    // Rotates each offset by `angle` about (x, y), so eyes at ±20 give an eye distance of 40 and
    // the mouth 42 below gives a mouth distance of 42 at any roll.
    float c = std::cos(angle), s = std::sin(angle);
    return st_pointf_t{x + c * dx - s * dy, y + s * dx + c * dy};
  };
  f.points[ST_FACE_POINT_RIGHT_EYE] = at(-20, 0);
  f.points[ST_FACE_POINT_LEFT_EYE] = at(20, 0);
  f.points[ST_FACE_POINT_NOSE_TIP] = at(0, 25);
  f.points[ST_FACE_POINT_MOUTH] = at(0, 42);
  f.points[ST_FACE_POINT_RIGHT_EAR] = at(-45, 15);
  f.points[ST_FACE_POINT_LEFT_EAR] = at(45, 15);
  f.score = 1;
  f.roll = angle;
  return f;
}

// Half-open on both axes, like PixelRect, so a pixel on x1 or y1 is outside.
bool Inside(const PixelRect& r, float x, float y) {
  return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

TEST(FaceFrameTest, FollowsTheKeyPointsAndTheRoll) {
  FaceFrame f;
  ASSERT_TRUE(MakeFaceFrame(Face(200, 150, 0.3f), 400, 300, &f));
  EXPECT_NEAR(f.eye_dist, 40, 1e-3);
  EXPECT_NEAR(f.mouth_dist, 42, 1e-3);
  // The ears are 90 px apart, and the frame is expected to take 0.47 of that as the half width.
  EXPECT_NEAR(f.half_width, 0.47f * 90, 1e-3);
  EXPECT_NEAR(f.u[0], std::cos(0.3f), 1e-5);
  EXPECT_NEAR(f.u[1], std::sin(0.3f), 1e-5);
  EXPECT_NEAR(f.v[0], -std::sin(0.3f), 1e-5);
  EXPECT_NEAR(f.v[1], std::cos(0.3f), 1e-5);

  // A mirrored picture swaps the eyes: "down" still points at the mouth.
  st_mobile_face_t mirrored = Face(200, 150);
  // Indices 0 and 1 are the two eyes, so u flips while v must still point at the mouth.
  std::swap(mirrored.points[0], mirrored.points[1]);
  ASSERT_TRUE(MakeFaceFrame(mirrored, 400, 300, &f));
  EXPECT_NEAR(f.v[1], 1.0f, 1e-5);
  EXPECT_NEAR(f.mouth_dist, 42, 1e-3);

  // Estimated points (fallback detector): the ears are not trusted, the mouth length is kept
  // in proportion.
  st_mobile_face_t guessed = Face(200, 150);
  guessed.points_estimated = 1;
  guessed.points[ST_FACE_POINT_MOUTH].y = 150 + 500;
  ASSERT_TRUE(MakeFaceFrame(guessed, 400, 300, &f));
  EXPECT_NEAR(f.half_width, 40, 1e-3);
  EXPECT_NEAR(f.mouth_dist, 1.6f * 40, 1e-3);
}

TEST(FaceFrameTest, RefusesBrokenRecords) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    st_mobile_face_t face;
  } cases[] = {
      {"NaN eye", Face(200, 150)},       {"infinite eye", Face(200, 150)},
      {"eyes together", Face(200, 150)}, {"far outside", Face(-5000, 150)},
      {"huge", Face(200, 150)},
  };
  cases[0].face.points[0].x = nan;
  cases[1].face.points[1].y = inf;
  cases[2].face.points[1] = cases[2].face.points[0];
  // One eye far out makes the eye distance enormous, which is refused as "huge".
  cases[4].face.points[1].x = 1e9f;
  for (const Case& c : cases) {
    FaceFrame f;
    EXPECT_FALSE(MakeFaceFrame(c.face, 400, 300, &f)) << c.what;
  }
  // A NaN mouth or ear only loses its refinement.
  st_mobile_face_t f = Face(200, 150);
  f.points[ST_FACE_POINT_MOUTH].x = nan;
  f.points[ST_FACE_POINT_LEFT_EAR].y = nan;
  FaceFrame frame;
  EXPECT_TRUE(MakeFaceFrame(f, 400, 300, &frame));

  st_mobile_human_action_t human{};
  human.face_count = 3;
  human.faces[0] = Face(100, 100);
  human.faces[1] = cases[0].face;
  human.faces[2] = Face(300, 100);
  EXPECT_EQ(MakeFaceFrames(&human, 400, 300).size(), 2u);
  // The records past the three set are zero, so their eyes coincide and none of them yields a
  // frame.
  human.face_count = 99;  // clamped to the record's capacity
  EXPECT_LE(MakeFaceFrames(&human, 400, 300).size(), 4u);
  EXPECT_TRUE(MakeFaceFrames(nullptr, 400, 300).empty());
}

TEST(FaceRegionTest, HoldsTheWholeFaceAndStaysInThePicture) {
  FaceFrame f;
  ASSERT_TRUE(MakeFaceFrame(Face(200, 150), 400, 300, &f));
  PixelRect r = FaceRegion(f, 400, 300, 0);
  // The chin sits 1.75 × 42 = 73.5 px below the eyes; 20 px further down is still within the 0.8 ×
  // 40 = 32 px jaw warp.
  EXPECT_TRUE(Inside(r, 200, 150 + 1.75f * 42 + 20)) << "below the chin";
  EXPECT_TRUE(Inside(r, 200, 150 - 40)) << "forehead";
  EXPECT_TRUE(Inside(r, 200 - 45, 165)) << "right ear";
  EXPECT_TRUE(Inside(r, 200 + 45, 165)) << "left ear";
  EXPECT_FALSE(Inside(r, 10, 10));
  EXPECT_EQ(r.x0 % 2, 0);
  EXPECT_EQ(r.y0 % 2, 0);

  // Near the corner: clamped, never negative or past the picture.
  ASSERT_TRUE(MakeFaceFrame(Face(5, 5), 301, 201, &f));
  r = FaceRegion(f, 301, 201, 10);
  EXPECT_EQ(r.x0, 0);
  EXPECT_EQ(r.y0, 0);
  EXPECT_LE(r.x1, 301);
  EXPECT_LE(r.y1, 201);
  EXPECT_FALSE(r.Empty());
}

// The skin region holds the skin ellipse (sampled on its rim) with the margin around it, and
// stays inside the face region of the same margin.
TEST(FaceRegionTest, SkinRegionHoldsTheSkinEllipseWithItsMargin) {
  // Roll 1.57 is close to a quarter turn, where u and v swap axes and the ellipse's long side
  // turns sideways.
  for (float roll : {0.0f, 0.5f, 1.57f}) {
    SCOPED_TRACE(roll);
    FaceFrame f;
    ASSERT_TRUE(MakeFaceFrame(Face(200, 150, roll), 400, 300, &f));
    const int margin = 10;
    PixelRect skin = SkinRegion(f, 400, 300, margin), face = FaceRegion(f, 400, 300, margin);
    using M = FaceModel;
    const float cx = f.eye_mid[0] + f.v[0] * M::kCenterDown * f.mouth_dist;
    const float cy = f.eye_mid[1] + f.v[1] * M::kCenterDown * f.mouth_dist;
    for (int k = 0; k < 64; ++k) {
      float t = k * 6.2832f / 64, x = std::cos(t) * f.half_width * M::kSkinX;
      // Negative sine is the upper half, towards the forehead, because image y grows downwards, so
      // it takes kSkinUp.
      float y = std::sin(t) * f.mouth_dist * (std::sin(t) < 0 ? M::kSkinUp : M::kSkinDown);
      float px = cx + f.u[0] * x + f.v[0] * y, py = cy + f.u[1] * x + f.v[1] * y;
      for (float dx : {-1.0f, 1.0f})
        for (float dy : {-1.0f, 1.0f})
          EXPECT_TRUE(Inside(skin, px + dx * (margin - 1), py + dy * (margin - 1))) << k;
    }
    EXPECT_GE(skin.x0, face.x0);
    EXPECT_GE(skin.y0, face.y0);
    EXPECT_LE(skin.x1, face.x1);
    EXPECT_LE(skin.y1, face.y1);
    // The skin region must be strictly smaller than the face region, or it would save no
    // filtering.
    EXPECT_LT((skin.x1 - skin.x0) * (skin.y1 - skin.y0), (face.x1 - face.x0) * (face.y1 - face.y0));
  }
}

TEST(SplitFrameTest, CoversEveryPixelOnce) {
  struct Case {
    int w, h;
    std::vector<PixelRect> regions;
  } cases[] = {
      {640, 480, {}},
      {640, 480, {{100, 100, 300, 350}}},
      {640, 480, {{100, 100, 300, 350}, {250, 50, 500, 200}}},                 // overlapping
      {641, 481, {{0, 0, 641, 100}, {600, 400, 641, 481}, {10, 10, 10, 50}}},  // edges, empty
      {64, 48, {{0, 0, 64, 48}}},
  };
  for (const Case& c : cases) {
    // One counter per pixel; `face` keeps the kind of the last cell that covered it, which is
    // enough once each count is 1.
    std::vector<int> hits(static_cast<size_t>(c.w) * c.h, 0);
    std::vector<char> face(hits.size(), 0);
    for (const Cell& cell : SplitFrame(c.w, c.h, c.regions)) {
      ASSERT_FALSE(cell.rect.Empty());
      for (int y = cell.rect.y0; y < cell.rect.y1; ++y) {
        for (int x = cell.rect.x0; x < cell.rect.x1; ++x) {
          ++hits[static_cast<size_t>(y) * c.w + x];
          face[static_cast<size_t>(y) * c.w + x] = cell.face;
        }
      }
    }
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        bool in = false;
        // Overlapping regions count once: a pixel is a face pixel if it lies in any region.
        for (const PixelRect& r : c.regions) in = in || Inside(r, x, y);
        size_t i = static_cast<size_t>(y) * c.w + x;
        ASSERT_EQ(hits[i], 1) << c.w << "x" << c.h << " at " << x << "," << y;
        ASSERT_EQ(face[i] != 0, in) << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
  }
}

// Every pixel of the rectangle lands in exactly one piece, in the flat list exactly when its tile
// is marked flat (pixels beyond the map are not flat).
TEST(SplitByFlatTest, CoversTheRectangleOnceAlongTheTiles) {
  // Tiles of 10 px, 3 × 2, with rows 1 0 1 and 1 1 0, so the map covers 30 × 20 px.
  FlatTiles map{10, 3, 2, {1, 0, 1, 1, 1, 0}};
  auto flat_at = [&](int x, int y) {
    int tx = x / 10, ty = y / 10;
    return tx < map.cols && ty < map.rows && map.flat[size_t(ty) * map.cols + tx] != 0;
  };
  // The whole map, a rectangle off the tile grid, a 1 px column, one running past the map, a 2 × 2
  // across a tile corner, and an empty one.
  const PixelRect rects[] = {{0, 0, 30, 20}, {5, 3, 27, 18}, {12, 0, 13, 20},
                             {25, 15, 45, 31}, {29, 19, 31, 21}, {7, 7, 7, 9}};
  for (const PixelRect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.x0 << "," << r.y0 << " " << r.x1 << "," << r.y1);
    std::vector<PixelRect> flat, rest;
    SplitByFlat(r, map, &flat, &rest);
    // 64 × 64 is enough, since no rectangle reaches past 45 × 31.
    std::vector<int> hits(64 * 64, 0), as_flat(64 * 64, 0);
    for (const auto* list : {&flat, &rest}) {
      for (const PixelRect& p : *list) {
        ASSERT_FALSE(p.Empty());
        for (int y = p.y0; y < p.y1; ++y)
          for (int x = p.x0; x < p.x1; ++x) {
            ++hits[y * 64 + x];
            as_flat[y * 64 + x] = list == &flat;
          }
      }
    }
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        // Pixels outside `r` must not be covered at all.
        ASSERT_EQ(hits[y * 64 + x], Inside(r, x, y) ? 1 : 0) << x << "," << y;
        if (Inside(r, x, y)) {
          ASSERT_EQ(as_flat[y * 64 + x] != 0, flat_at(x, y)) << x << "," << y;
        }
      }
  }
  // An empty map marks nothing: the whole rectangle is one piece of the rest.
  std::vector<PixelRect> flat, rest;
  SplitByFlat({3, 4, 50, 60}, FlatTiles{}, &flat, &rest);
  EXPECT_TRUE(flat.empty());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].x1, 50);
}

}  // namespace
}  // namespace effects

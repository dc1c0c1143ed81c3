#include "effects/vision/face_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace effects {
namespace {

DetectedFace Face(float x, float y, float size) {
  DetectedFace f;
  f.score = 0.9f;
  f.rect = {x, y, x + size, y + size};
  for (int k = 0; k < ST_MOBILE_FACE_POINTS; ++k)
    f.points[k] = {x + size * (0.2f + 0.1f * k), y + size * 0.4f};
  return f;
}

std::vector<int> Ids(const st_mobile_human_action_t& r) {
  std::vector<int> ids;
  for (int i = 0; i < r.face_count; ++i) ids.push_back(r.faces[i].id);
  return ids;
}

int IdAt(const st_mobile_human_action_t& r, float x) {
  for (int i = 0; i < r.face_count; ++i)
    if (r.faces[i].rect.left < x + 5 && r.faces[i].rect.left > x - 5) return r.faces[i].id;
  return -1;
}

// Ids follow the faces, not the order the detector lists them in; at most four faces.
TEST(FaceTracker, IdsFollowFacesWhateverTheirOrder) {
  FaceTracker t;
  st_mobile_human_action_t r = {};
  std::vector<DetectedFace> faces = {Face(0, 0, 100), Face(200, 0, 100), Face(400, 0, 100),
                                     Face(600, 0, 100), Face(800, 0, 100)};
  t.Update(faces, 1280, 720, &r);
  ASSERT_EQ(r.face_count, ST_MOBILE_MAX_FACES);
  int first = IdAt(r, 0), third = IdAt(r, 400);
  std::vector<DetectedFace> reversed(faces.rbegin() + 1, faces.rend());
  t.Update(reversed, 1280, 720, &r);
  EXPECT_EQ(r.face_count, 4);
  EXPECT_EQ(IdAt(r, 0), first);
  EXPECT_EQ(IdAt(r, 400), third);
  std::vector<int> ids = Ids(r);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// A face the detector misses once is kept where it was; missed twice, it is gone; a change of
// frame size starts afresh.
TEST(FaceTracker, MissedFacesStayOneFrame) {
  FaceTracker t;
  st_mobile_human_action_t r = {};
  t.Update({Face(100, 100, 80)}, 640, 480, &r);
  int id = r.faces[0].id;
  t.Update({}, 640, 480, &r);
  ASSERT_EQ(r.face_count, 1);
  EXPECT_EQ(r.faces[0].id, id);
  EXPECT_FLOAT_EQ(r.faces[0].rect.left, 100);
  t.Update({Face(101, 100, 80)}, 640, 480, &r);
  EXPECT_EQ(r.faces[0].id, id);
  t.Update({}, 640, 480, &r);
  t.Update({}, 640, 480, &r);
  EXPECT_EQ(r.face_count, 0);
  t.Update({Face(100, 100, 80)}, 640, 480, &r);
  EXPECT_NE(r.faces[0].id, id);
  id = r.faces[0].id;
  t.Update({Face(100, 100, 80)}, 800, 600, &r);
  EXPECT_NE(r.faces[0].id, id);
}

// A step of the face: smoothed, the box moves part of the way on the first frame and arrives
// within a pixel after a few frames.
TEST(FaceTracker, SmoothingFollowsAStep) {
  FaceTracker t;
  st_mobile_human_action_t r = {};
  for (int i = 0; i < 5; ++i) t.Update({Face(100, 100, 100)}, 640, 480, &r);
  t.Update({Face(130, 100, 100)}, 640, 480, &r);
  EXPECT_GT(r.faces[0].rect.left, 102);
  EXPECT_LT(r.faces[0].rect.left, 128);
  for (int i = 0; i < 15; ++i) t.Update({Face(130, 100, 100)}, 640, 480, &r);
  EXPECT_NEAR(r.faces[0].rect.left, 130, 1.0f);
  EXPECT_NEAR(r.faces[0].points[ST_FACE_POINT_NOSE_TIP].x, 130 + 40, 1.0f);
}

}  // namespace
}  // namespace effects

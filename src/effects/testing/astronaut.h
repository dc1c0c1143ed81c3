// Test helper: the one loader of the bootstrap's astronaut.png (512x512, a real face) for every
// test of the effects and the engine.
#ifndef QORU_EFFECTS_TESTING_ASTRONAUT_H_
#define QORU_EFFECTS_TESTING_ASTRONAUT_H_

#include <cmath>
#include <string>

#include "common/testing/test_support.h"
#include "effects/io/png_image.h"
#include "effects/st_mobile.h"

namespace effectstest {

inline const std::string kAstronautPath = std::string(QORU_ASSET_CACHE) + "/astronaut.png";

// The picture as RGBA, decoded once; width 0 when the bootstrap has not fetched it.
inline const effects::RgbaImage& Astronaut() {
  static const effects::RgbaImage image = [] {
    effects::RgbaImage img;
    std::string err;
    if (!effects::DecodePng(testsupport::ReadFile(kAstronautPath), 4096, &img, &err)) {
      img = effects::RgbaImage();
    }
    return img;
  }();
  return image;
}

// The face on it, measured by hand on the 512x512 picture (moved `dx` pixels to the right).
inline st_mobile_face_t AstronautFace(float dx = 0) {
  st_mobile_face_t f{};
  f.id = 1;
  f.score = 1;
  const float pts[6][2] = {{204, 100}, {245.5f, 103}, {225, 126},
                           {223, 145}, {177, 116},    {273, 119}};
  for (int i = 0; i < 6; ++i) f.points[i] = {pts[i][0] + dx, pts[i][1]};
  f.rect = {175 + dx, 62, 275 + dx, 182};
  f.roll = std::atan2(3.0f, 41.5f);
  return f;
}

}  // namespace effectstest

#endif  // QORU_EFFECTS_TESTING_ASTRONAUT_H_

// Test helper: the one loader of the bootstrap's astronaut.png (512x512, a real face) for every
// test of the effects and the engine.
#ifndef QORU_EFFECTS_TESTING_ASTRONAUT_H_
#define QORU_EFFECTS_TESTING_ASTRONAUT_H_

#include <string>

#include "common/testing/test_support.h"
#include "effects/png_image.h"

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

}  // namespace effectstest

#endif  // QORU_EFFECTS_TESTING_ASTRONAUT_H_

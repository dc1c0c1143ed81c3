// Test helpers of the effects tests beyond the GL context: model and package files in a
// temporary folder, test pictures, and the I420 expectation of a texture.
#ifndef QORU_EFFECTS_TESTING_EFFECTS_TESTING_H_
#define QORU_EFFECTS_TESTING_EFFECTS_TESTING_H_

#include <libyuv/convert.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "effects/gl/gl_util.h"
#include "effects/io/png_image.h"
#include "effects/testing/astronaut.h"
#include "effects/testing/gl_context.h"

namespace effectstest {

// Writes a zip of `members` as `name` below `dir` and returns its path.
inline std::string WriteZip(const testsupport::TempTree& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& members) {
  std::string path = dir.str() + "/" + name;
  std::ofstream(path, std::ios::binary) << ziptest::ZipBytes(members);
  return path;
}

// A w x h picture that runs through hues left to right and from dark to light top to bottom.
inline std::vector<uint8_t> ColourRamp(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<uint8_t>(((x + y) * 7) & 255);
      p[3] = 255;
    }
  }
  return px;
}

// libyuv's I420 of the texture's pixels: what an output buffer must hold.
inline std::vector<uint8_t> ExpectedI420(GLuint texture, int w, int h) {
  std::vector<uint8_t> rgba = ReadTexture(texture, w, h);
  std::vector<uint8_t> out(effects::gl::I420Size(w, h));
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  uint8_t* y = out.data();
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  libyuv::ABGRToI420(rgba.data(), w * 4, y, w, u, cw, v, cw, w, h);
  return out;
}

}  // namespace effectstest

#endif  // QORU_EFFECTS_TESTING_EFFECTS_TESTING_H_

/*
 * Turns a ColorLut into a 3-D texture that shaders can grade with, and supplies the GLSL and
 * uniform handling to read it. DenseLutTable resamples the model's table, taken over its domain,
 * onto a grid of m entries per side that spans colours 0..1, with the intensity mix baked in.
 * UploadLut sends that grid, taken from lut.dense or made on the spot, into a texture with nearest
 * filtering. LutUniforms::Declare registers the uniforms on a program, and Set binds the texture
 * and the mapping before drawing.
 */
#include "effects/filter/lut_pass.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace effects {

const char kLutFunctions[] = R"(
uniform sampler3D u_lut;
uniform vec2 u_lut_map;  // (size - 1) / size, 0.5 / size: onto the nearest texel centre
vec3 Grade(vec3 c) {
  // The table holds the look at the model's intensity, over 0..1 whatever its domain.
  return texture3D(u_lut, c * u_lut_map.x + u_lut_map.y).rgb;
}
)";

void LutUniforms::Declare(gl::ProgramRecipe* recipe) {
  recipe->Uniform("u_lut_map", &lut_map).Sampler("u_lut", kLutUnit);
}

void LutUniforms::Set(const LutStage& stage) const {
  // The texture goes on kLutUnit, and unit 0 is made active again afterwards.
  glActiveTexture(GL_TEXTURE0 + kLutUnit);
  glBindTexture(GL_TEXTURE_3D, stage.texture);
  glActiveTexture(GL_TEXTURE0);
  float n = static_cast<float>(kDenseLutSize);
  // With n = 129, the scale is 128/129 and the offset 0.5/129, so c = 0 reads the centre of entry
  // 0 and c = 1 the centre of entry 128.
  glUniform2f(lut_map, (n - 1) / n, 0.5f / n);
}

namespace {

// Where the m entries of one axis of the dense table read the model's table of n entries: the
// entry's colour mapped into the model's domain [lo, hi] (clamped), then between entries lo[i]
// and lo[i] + 1 at fraction frac[i].
struct AxisMap {
  std::vector<int> lo;
  std::vector<float> frac;
  AxisMap(int n, int m, float domain_lo, float domain_hi) : lo(m), frac(m) {
    for (int i = 0; i < m; ++i) {
      // i steps over 0..1 in m points; DenseLutTable ensures m >= 2, so m - 1 is never zero.
      float c = static_cast<float>(i) / (m - 1);
      float x = std::clamp((c - domain_lo) / (domain_hi - domain_lo), 0.0f, 1.0f) * (n - 1);
      // k is capped at n - 2 so that entry k + 1 always exists. At x = n - 1 exactly, this gives k
      // = n - 2 and frac = 1. Example: domain 0..2 with n = 33 and c = 0.5 gives x = 0.25 * 32 =
      // 8, so k = 8 and frac = 0.
      int k = std::min(static_cast<int>(x), n - 2);
      lo[i] = k;
      frac[i] = x - k;
    }
  }
};

}  // namespace

std::vector<uint8_t> DenseLutTable(const ColorLut& lut, int m) {
  const int n = lut.size;
  // The size check keeps every index read below inside rgba.
  if (n < 2 || m < 2 || lut.rgba.size() != static_cast<size_t>(n) * n * n * 4) return {};
  for (int k = 0; k < 3; ++k) {
    if (!(lut.domain_max[k] > lut.domain_min[k])) return {};
  }
  const AxisMap red(n, m, lut.domain_min[0], lut.domain_max[0]);
  const AxisMap green(n, m, lut.domain_min[1], lut.domain_max[1]);
  const AxisMap blue(n, m, lut.domain_min[2], lut.domain_max[2]);
  // Red, then green, then blue: three linear passes make the trilinear interpolant.
  std::vector<float> a(static_cast<size_t>(m) * n * n * 4);
  // Pass one, along red: each of the n*n (blue, green) rows of n entries becomes m floats, so a
  // holds m x n x n.
  for (int bg = 0; bg < n * n; ++bg) {
    const uint8_t* in = &lut.rgba[static_cast<size_t>(bg) * n * 4];
    float* out = &a[static_cast<size_t>(bg) * m * 4];
    for (int r = 0; r < m; ++r) {
      const uint8_t* p = in + red.lo[r] * 4;
      // Alpha is interpolated too; the last pass overwrites it with 255.
      for (int c = 0; c < 4; ++c) out[r * 4 + c] = p[c] + (p[4 + c] - p[c]) * red.frac[r];
    }
  }
  // Pass two, along green: rows of m RGBA floats are blended between green entries lo and lo + 1,
  // giving m x m x n.
  std::vector<float> b(static_cast<size_t>(m) * m * n * 4);
  const size_t row = static_cast<size_t>(m) * 4;
  for (int z = 0; z < n; ++z) {
    for (int g = 0; g < m; ++g) {
      const float* p = &a[(static_cast<size_t>(z) * n + green.lo[g]) * row];
      float* out = &b[(static_cast<size_t>(z) * m + g) * row];
      const float f = green.frac[g];
      for (size_t k = 0; k < row; ++k) out[k] = p[k] + (p[row + k] - p[k]) * f;
    }
  }
  // Last, the look mixed with the entry's own colour at the model's intensity.
  std::vector<uint8_t> dense(static_cast<size_t>(m) * m * m * 4);
  const size_t plane = static_cast<size_t>(m) * m * 4;
  // Dense entry r stands for colour r / (m - 1), which is r * 255 / (m - 1) in bytes, and keep
  // folds in the weight 1 - intensity. With intensity 0.75 and m = 129, keep = 0.25 * 255 / 128,
  // about 0.498.
  const float keep = (1 - lut.intensity) * 255.0f / (m - 1);
  for (int z = 0; z < m; ++z) {
    // Pass three, along blue: planes of m x m entries are blended and written out as bytes.
    const float* p = &b[blue.lo[z] * plane];
    uint8_t* out = &dense[z * plane];
    const float f = blue.frac[z];
    size_t k = 0;
    for (int g = 0; g < m; ++g) {
      for (int r = 0; r < m; ++r) {
        const float own[4] = {float(r), float(g), float(z), 0};
        for (int c = 0; c < 4; ++c, ++k) {
          float v = (p[k] + (p[plane + k] - p[k]) * f) * lut.intensity + own[c] * keep;
          // Alpha is made opaque rather than blended.
          if (c == 3) v = 255;
          out[k] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
        }
      }
    }
  }
  return dense;
}

bool UploadLut(const ColorLut& lut, GLuint* texture, std::string* err) {
  const size_t entries = static_cast<size_t>(kDenseLutSize) * kDenseLutSize * kDenseLutSize * 4;
  std::vector<uint8_t> made;
  const std::vector<uint8_t>* dense = &lut.dense;
  // A lut.dense of the wrong size, empty included, is rebuilt here on the calling thread.
  if (dense->size() != entries) {
    made = DenseLutTable(lut, kDenseLutSize);
    dense = &made;
  }
  // Still the wrong size means DenseLutTable refused the table.
  if (dense->size() != entries) {
    *err = "filter table of size " + std::to_string(lut.size);
    return false;
  }
  // A texture is generated only when *texture is 0; an existing one is refilled.
  if (!*texture) glGenTextures(1, texture);
  glActiveTexture(GL_TEXTURE0 + kLutUnit);
  glBindTexture(GL_TEXTURE_3D, *texture);
  // A row of 129 RGBA bytes is 516 bytes, a multiple of 4, so alignment 4 adds no padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, kDenseLutSize, kDenseLutSize, kDenseLutSize, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, dense->data());
  // Nearest filtering, so that each fetch returns one precomputed entry; u_lut_map already aims
  // every lookup at a texel centre.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  // Leaves nothing bound on kLutUnit and unit 0 active.
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
  return gl::CheckErrors("filter table upload", err);
}

}  // namespace effects

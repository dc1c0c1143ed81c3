// The filter's 3-D colour lookup as a piece of GLSL that any final pass can end with: the filter's
// own pass, or beautify's final pass when the two run fused in one chain.
#ifndef QORU_EFFECTS_FILTER_LUT_PASS_H_
#define QORU_EFFECTS_FILTER_LUT_PASS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "effects/filter/filter_model.h"
#include "effects/gl/gl_util.h"
#include "effects/gl/program.h"

namespace effects {

// Texture unit of the lookup table (units 0 to 2 are the beautifier's pictures).
constexpr int kLutUnit = 3;

// GLSL 1.20: `uniform sampler3D u_lut` and friends, and `vec3 Grade(vec3 c)`.
extern const char kLutFunctions[];

// A table in a 3-D texture, ready to be read by kLutFunctions.
struct LutStage {
  const ColorLut* lut = nullptr;
  GLuint texture = 0;
};

// The locations of kLutFunctions' uniforms in one program.
struct LutUniforms {
  GLint lut_map = -1;

  // Declares them (u_lut_map) and u_lut on kLutUnit to a program being built.
  void Declare(gl::ProgramRecipe* recipe);
  // Sets them for `stage` and binds its texture on kLutUnit (the program must be in use).
  void Set(const LutStage& stage) const;
};

// The table is uploaded as the whole look over colours 0..1 at kDenseLutSize entries per side and
// read at the nearest entry: each entry holds the trilinear interpolant of the model's table at
// the entry's colour mapped into the model's domain, mixed with that colour at the model's
// intensity. On a software rasteriser a trilinear 3-D fetch costs about as much as a whole copy
// pass, a nearest one a fraction of it, and the shader is left one multiply-add and the fetch.
// Inputs move by at most half a step, 1/256, which is below what 8-bit output shows.
constexpr int kDenseLutSize = 129;

// `lut`'s look as above at m entries per side (the model table's layout); empty when either side
// is smaller than 2, the table does not hold size^3 entries or a domain is empty.
std::vector<uint8_t> DenseLutTable(const ColorLut& lut, int m);

// Uploads `lut` into *texture (generated when 0), as the dense table above: lut.dense when it
// holds it, else made here.
bool UploadLut(const ColorLut& lut, GLuint* texture, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_FILTER_LUT_PASS_H_

// The filter's 3-D colour lookup as a piece of GLSL that any final pass can end with: the filter's
// own pass, or beautify's final pass when the two run fused in one chain.
#ifndef QORU_EFFECTS_LUT_PASS_H_
#define QORU_EFFECTS_LUT_PASS_H_

#include <string>

#include "effects/filter_model.h"
#include "effects/gl_util.h"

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
  GLint domain_min = -1, domain_scale = -1, lut_map = -1, intensity = -1;

  // Looks them up and points u_lut at kLutUnit; false (with the missing name) when one lacks.
  bool Find(GLuint program, std::string* err);
  // Sets them for `stage` and binds its texture on kLutUnit (the program must be in use).
  void Set(const LutStage& stage) const;
};

// Uploads `lut` into *texture (generated when 0).
bool UploadLut(const ColorLut& lut, GLuint* texture, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_LUT_PASS_H_

/*
 * Supplies the GLSL colour-grading function and the host code that feeds it. UploadLut stores a
 * ColorLut's RGBA bytes in a linearly filtered, edge-clamped 3-D texture. LutUniforms::Find
 * resolves the uniform locations once per linked program and points the sampler at kLutUnit. Set
 * is then called with that program in use: it binds the stage's texture and writes the domain and
 * texel mapping. Find must come before Set, because Set writes to the locations that Find stores.
 */
#include "effects/lut_pass.h"

namespace effects {

// Grade scales a colour into [0,1] over the table's domain, then maps that onto the texel centres
// so the ends land on the first and last samples. For size 33, x = 32/33 and y = 0.5/33, so t = 0
// reads 0.5/33 and t = 1 reads 32.5/33.
const char kLutFunctions[] = R"(
uniform sampler3D u_lut;
uniform vec3 u_domain_min;
uniform vec3 u_domain_scale;  // 1 / (max - min)
uniform vec2 u_lut_map;       // (size - 1) / size, 0.5 / size: onto the texel centres
uniform float u_intensity;
vec3 Grade(vec3 c) {
  vec3 t = clamp((c - u_domain_min) * u_domain_scale, 0.0, 1.0);
  vec3 graded = texture3D(u_lut, t * u_lut_map.x + u_lut_map.y).rgb;
  return mix(c, graded, u_intensity);
}
)";

bool LutUniforms::Find(GLuint program, std::string* err) {
  // The four locations and the sampler setting must all succeed, and && stops at the first
  // failure, so err holds that failure's reason.
  return gl::FindUniforms(program,
                          {{"u_domain_min", &domain_min},
                           {"u_domain_scale", &domain_scale},
                           {"u_lut_map", &lut_map},
                           {"u_intensity", &intensity}},
                          err) &&
         gl::SetSampler(program, "u_lut", kLutUnit, err);
}

void LutUniforms::Set(const LutStage& stage) const {
  const ColorLut& lut = *stage.lut;
  glActiveTexture(GL_TEXTURE0 + kLutUnit);
  glBindTexture(GL_TEXTURE_3D, stage.texture);
  // Unit 0 is made active again so that later binds by other code do not change what is bound on
  // kLutUnit.
  glActiveTexture(GL_TEXTURE0);
  glUniform3f(domain_min, lut.domain_min[0], lut.domain_min[1], lut.domain_min[2]);
  glUniform3f(domain_scale, 1 / (lut.domain_max[0] - lut.domain_min[0]),
              1 / (lut.domain_max[1] - lut.domain_min[1]),
              1 / (lut.domain_max[2] - lut.domain_min[2]));
  float n = static_cast<float>(lut.size);
  glUniform2f(lut_map, (n - 1) / n, 0.5f / n);
  glUniform1f(intensity, lut.intensity);
}

bool UploadLut(const ColorLut& lut, GLuint* texture, std::string* err) {
  // A zero handle means no texture yet, so one is generated; a non-zero handle is re-specified in
  // place.
  if (!*texture) glGenTextures(1, texture);
  glActiveTexture(GL_TEXTURE0 + kLutUnit);
  glBindTexture(GL_TEXTURE_3D, *texture);
  // RGBA8 texels are 4 bytes each, so an alignment of 4 never needs row padding, whatever the
  // size.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, lut.size, lut.size, lut.size, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, lut.rgba.data());
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
  return gl::CheckErrors("filter table upload", err);
}

}  // namespace effects

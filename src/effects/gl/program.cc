#include "effects/gl/program.h"

namespace effects::gl {

bool BuildProgram(const ProgramSpec& spec, GLuint* program, std::string* err) {
  GLuint id = 0;
  if (!BuildProgram(spec.vertex.c_str(), spec.fragment.c_str(), &id, err)) return false;
  bool ok = true;
  for (const UniformSlot& slot : spec.uniforms) ok = ok && FindUniforms(id, {slot}, err);
  for (const auto& [name, unit] : spec.samplers) ok = ok && SetSampler(id, name, unit, err);
  if (!ok) {
    glDeleteProgram(id);
    DrainErrors();
    return false;
  }
  *program = id;
  return true;
}

}  // namespace effects::gl

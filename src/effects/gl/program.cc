/*
 * Turns a recipe into a linked program, checking every uniform and sampler and deleting the
 * program on any failure.
 */
#include "effects/gl/program.h"

namespace effects::gl {

bool BuildProgram(const ProgramRecipe& recipe, GLuint* program, std::string* err) {
  GLuint id = 0;
  if (!BuildProgram(recipe.vertex.c_str(), recipe.fragment.c_str(), &id, err)) return false;
  bool ok = true;
  // Stops at the first failure, so err names that one.
  for (const UniformSlot& slot : recipe.uniforms) ok = ok && FindUniforms(id, {slot}, err);
  for (const auto& [name, unit] : recipe.samplers) ok = ok && SetSampler(id, name, unit, err);
  if (!ok) {
    glDeleteProgram(id);
    DrainErrors();
    return false;
  }
  *program = id;
  return true;
}

}  // namespace effects::gl

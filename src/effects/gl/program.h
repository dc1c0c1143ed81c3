// The one program helper of every effect step (after libplacebo's): each program is built once per
// key (compiled, linked, every uniform it must have looked up and checked, its samplers pointed at
// their texture units) and kept until Release. A uniform the program lacks (misspelled, or left
// out by the compiler because the code never reads it) fails the build with its name: GL would
// take location -1 silently, and the only symptom would be a wrong picture.
#ifndef QORU_EFFECTS_GL_PROGRAM_H_
#define QORU_EFFECTS_GL_PROGRAM_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "effects/gl/gl_util.h"

namespace effects::gl {

// What a program is built from: its two sources, the uniforms it must have (each location goes
// into the given field) and its samplers with their texture units.
struct ProgramRecipe {
  std::string vertex = kRectVertexShader;
  std::string fragment;
  std::vector<UniformSlot> uniforms;
  std::vector<std::pair<const char*, int>> samplers;

  ProgramRecipe& Uniform(const char* name, GLint* location) {
    uniforms.push_back({name, location});
    return *this;
  }
  ProgramRecipe& Sampler(const char* name, int unit) {
    samplers.emplace_back(name, unit);
    return *this;
  }
};

// Compiles and links `recipe` into *program, finds every uniform and sets every sampler. False with
// the reason (the compiler's log, or "program lacks uniform NAME"), nothing left behind.
bool BuildProgram(const ProgramRecipe& recipe, GLuint* program, std::string* err);

// The programs of a step by key. P holds `GLuint id` and the locations its recipe fills.
template <typename Key, typename P>
class ProgramCache {
 public:
  // The program of `key`; on the key's first use `describe(key, &recipe, &program)` gives its
  // sources and declares its inputs into `program`'s fields, and it is built. Null with the
  // reason when it does not build (tried again on the next call).
  template <typename Describe>
  const P* Get(const Key& key, Describe describe, std::string* err) {
    auto it = programs_.find(key);
    if (it != programs_.end()) return &it->second;
    it = programs_.try_emplace(key).first;  // map nodes stay put: the recipe's fields point into this entry
    ProgramRecipe recipe;
    describe(key, &recipe, &it->second);
    if (!BuildProgram(recipe, &it->second.id, err)) {
      programs_.erase(it);
      return nullptr;
    }
    return &it->second;
  }
  // Deletes every program (the context that built them is current).
  void Release() {
    for (auto& [key, program] : programs_) glDeleteProgram(program.id);
    programs_.clear();
  }

 private:
  std::map<Key, P> programs_;
};

}  // namespace effects::gl

#endif  // QORU_EFFECTS_GL_PROGRAM_H_

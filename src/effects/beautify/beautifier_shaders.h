// GLSL 1.20 fragment shaders of the beautifier. They all run behind gl_util's rectangle vertex
// shader (varying v_uv = picture position, y down), so a pass over a sub-rectangle reads the same
// picture position from textures of any resolution.
#ifndef QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_SHADERS_H_
#define QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_SHADERS_H_

#include <compare>
#include <string>

#include "effects/st_mobile.h"

namespace effects {

// Faces the face pass handles at once: the detector's limit, written into the GLSL as MAX_FACES
// (the uniform arrays' length), so C++ and GLSL share the one number.
inline constexpr int kMaxFaces = ST_MOBILE_MAX_FACES;

// A program variant, keyed by its switches.
struct BeautifyProgramKey {
  enum class Pass {
    kGuidedStats,  // guided filter, first half: window statistics -> coefficients
    kGuidedMean,   // guided filter, second half: the window mean of the coefficients
    kPlain,        // final pass over the rest of the frame: tone steps only
    kFace,         // final pass over the face cells: warp, skin mask, skin effects, tone
  };
  Pass pass = Pass::kPlain;
  bool skin = false;     // face pass: the guided filter output and the skin mask are computed
  bool sharpen = false;  // final passes: the half-resolution picture is read for sharpening
  bool lut = false;      // final passes: the filter's lookup ends the pass
  bool tone = true;      // final passes: contrast and saturation (left out while both are 0)
  int faces = 0;         // face pass: the faces it draws, 1 to kMaxFaces

  auto operator<=>(const BeautifyProgramKey&) const = default;
  bool final_pass() const { return pass == Pass::kPlain || pass == Pass::kFace; }
};

// The fragment shader of `key`.
std::string BeautifyShaderSource(const BeautifyProgramKey& key);

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFY_BEAUTIFIER_SHADERS_H_

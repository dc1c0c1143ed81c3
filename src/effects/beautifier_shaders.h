// GLSL 1.20 fragment shaders of the beautifier. They all run behind gl_util's rectangle vertex
// shader (varying v_uv = picture position, y down), so a pass over a sub-rectangle reads the same
// picture position from textures of any resolution.
#ifndef QORU_EFFECTS_BEAUTIFIER_SHADERS_H_
#define QORU_EFFECTS_BEAUTIFIER_SHADERS_H_

#include <string>

namespace effects {

// Guided filter, first half: from the half-resolution picture, the window statistics of each
// texel turned into the filter's coefficients (b.rgb, a).
extern const char kGuidedStatsShader[];
// Guided filter, second half: the window mean of those coefficients.
extern const char kGuidedMeanShader[];

// The final pass over the face cells: warp, skin mask, smoothing, whitening, reddening, then the
// frame-wide tone steps. `skin`: the guided filter output and the skin mask are computed (any
// skin effect on); `sharpen`: the half-resolution picture is read for sharpening.
std::string FaceShaderSource(bool skin, bool sharpen);
// The final pass over the rest of the frame: sharpening, contrast and saturation.
std::string PlainShaderSource(bool sharpen);

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFIER_SHADERS_H_

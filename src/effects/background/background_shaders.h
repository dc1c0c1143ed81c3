// The background step's fragment shaders (background_shaders.cc), each whole: the matte's
// thresholds and Person(), the person's weight at a pixel, come first.
#ifndef QORU_EFFECTS_BACKGROUND_SHADERS_H_
#define QORU_EFFECTS_BACKGROUND_SHADERS_H_

#include <string>

namespace effects {

// A quarter of the frame, the background's colours weighted by how much background each pixel
// is (colour times weight, the weight in alpha).
std::string BackgroundDownShader();
// An eighth of the frame in one pass, for strong blurs.
std::string BackgroundDown8Shader();
// One direction of the 9-tap Gaussian; `normalise`: the last round, which divides by the weight.
std::string BackgroundBlurShader(bool normalise);
// Tiles all background, and tiles along the outline; `cover`: the background is a picture read
// through the cover transform (u_cover), not the blur at the same position.
std::string BackgroundBackShader(bool cover);
std::string BackgroundEdgeShader(bool cover);

}  // namespace effects

#endif  // QORU_EFFECTS_BACKGROUND_SHADERS_H_

// The background step's shaders. The blur runs at a quarter or an eighth of the resolution on
// the background alone (weighted by 1 - person), so the person's colours do not bleed into it as
// a halo; the frame is then drawn in tiles (background_tiles.h).
#include "effects/background/background_shaders.h"

#include "effects/vision/person_matte.h"

namespace effects {
namespace {

// Every fragment shader starts with this: the matte's thresholds and the person's weight.
std::string Shader(const char* body) {
  return "#version 120\n#define MATTE_LOW " + std::to_string(kMatteLow) + "\n#define MATTE_HIGH " +
         std::to_string(kMatteHigh) +
         "\nfloat Person(vec2 ab, vec3 c) {\n"
         "  return smoothstep(MATTE_LOW, MATTE_HIGH, ab.x * dot(c, vec3(0.299, 0.587, 0.114)) + "
         "ab.y);\n}\n" +
         body;
}

// A quarter of the frame, the background's colours weighted by how much background each pixel
// is: 4 bilinear taps, so each output pixel averages a 4x4 block.
const char kDownFragmentShader[] = R"(
uniform sampler2D u_source;
uniform sampler2D u_matte;
uniform vec2 u_texel;  // one source pixel
varying vec2 v_uv;
void main() {
  vec3 c = (texture2D(u_source, v_uv + vec2(-u_texel.x, -u_texel.y)).rgb +
            texture2D(u_source, v_uv + vec2(u_texel.x, -u_texel.y)).rgb +
            texture2D(u_source, v_uv + vec2(-u_texel.x, u_texel.y)).rgb +
            texture2D(u_source, v_uv + vec2(u_texel.x, u_texel.y)).rgb) * 0.25;
  float back = 1.0 - Person(texture2D(u_matte, v_uv).xy, c);
  gl_FragColor = vec4(c * back, back);
}
)";

// An eighth of the frame in one pass (for strong blurs): the mean of four such quarter blocks,
// each weighted as above.
const char kDown8FragmentShader[] = R"(
uniform sampler2D u_source;
uniform sampler2D u_matte;
uniform vec2 u_texel;  // one source pixel
varying vec2 v_uv;
vec4 Quarter(vec2 uv) {
  vec3 c = (texture2D(u_source, uv + vec2(-u_texel.x, -u_texel.y)).rgb +
            texture2D(u_source, uv + vec2(u_texel.x, -u_texel.y)).rgb +
            texture2D(u_source, uv + vec2(-u_texel.x, u_texel.y)).rgb +
            texture2D(u_source, uv + vec2(u_texel.x, u_texel.y)).rgb) * 0.25;
  float back = 1.0 - Person(texture2D(u_matte, uv).xy, c);
  return vec4(c * back, back);
}
void main() {
  vec2 d = 2.0 * u_texel;
  gl_FragColor = (Quarter(v_uv + vec2(-d.x, -d.y)) + Quarter(v_uv + vec2(d.x, -d.y)) +
                  Quarter(v_uv + vec2(-d.x, d.y)) + Quarter(v_uv + vec2(d.x, d.y))) * 0.25;
}
)";

// One direction of a 9-tap Gaussian (sigma two taps) over the weighted colours. The last round
// divides by the weight: its output is the background's own colour, with the weight in alpha.
const char kBlurFragmentShader[] = R"(
uniform sampler2D u_source;
uniform vec2 u_step;
varying vec2 v_uv;
void main() {
  vec4 s = texture2D(u_source, v_uv) * 0.2042;
  s += (texture2D(u_source, v_uv - u_step) + texture2D(u_source, v_uv + u_step)) * 0.1802;
  s += (texture2D(u_source, v_uv - 2.0 * u_step) + texture2D(u_source, v_uv + 2.0 * u_step)) * 0.1238;
  s += (texture2D(u_source, v_uv - 3.0 * u_step) + texture2D(u_source, v_uv + 3.0 * u_step)) * 0.0663;
  s += (texture2D(u_source, v_uv - 4.0 * u_step) + texture2D(u_source, v_uv + 4.0 * u_step)) * 0.0276;
#ifdef NORMALISE
  s.rgb /= max(s.a, 0.001);
#endif
  gl_FragColor = s;
}
)";

// Where a frame position reads the background: the blurred background at the same position, or
// (COVER) the picture through the cover transform (picture coordinates = frame coordinates * xy
// + zw). The blur's programs are built without the transform: on llvmpipe a fetch at the
// varying's own position is a quarter cheaper than at a computed one.
const char kBackPosition[] = R"(
#ifdef COVER
uniform vec4 u_cover;
#define BACK_UV(uv) ((uv) * u_cover.xy + u_cover.zw)
#else
#define BACK_UV(uv) (uv)
#endif
)";

// Tiles all background.
const char kBackFragmentShader[] = R"(
uniform sampler2D u_back;
varying vec2 v_uv;
void main() {
  gl_FragColor = vec4(texture2D(u_back, BACK_UV(v_uv)).rgb, 1.0);
}
)";

// Tiles along the outline: the frame over its background, weighted by the matte at this pixel.
// Where the blur found no background at all (deep in the person) the frame stands in.
const char kEdgeFragmentShader[] = R"(
uniform sampler2D u_source;
uniform sampler2D u_matte;
uniform sampler2D u_back;
varying vec2 v_uv;
void main() {
  vec3 c = texture2D(u_source, v_uv).rgb;
  vec4 b = texture2D(u_back, BACK_UV(v_uv));
  vec3 back = b.a > 0.002 ? b.rgb : c;
  gl_FragColor = vec4(mix(back, c, Person(texture2D(u_matte, v_uv).xy, c)), 1.0);
}
)";

std::string Back(const char* body, bool cover) {
  std::string source = std::string(cover ? "#define COVER\n" : "") + kBackPosition + body;
  return Shader(source.c_str());
}

}  // namespace

std::string BackgroundDownShader() { return Shader(kDownFragmentShader); }

std::string BackgroundDown8Shader() { return Shader(kDown8FragmentShader); }

std::string BackgroundBlurShader(bool normalise) {
  return normalise ? Shader((std::string("#define NORMALISE\n") + kBlurFragmentShader).c_str())
                   : Shader(kBlurFragmentShader);
}

std::string BackgroundBackShader(bool cover) { return Back(kBackFragmentShader, cover); }

std::string BackgroundEdgeShader(bool cover) { return Back(kEdgeFragmentShader, cover); }

}  // namespace effects

/*
 * Assembles the GLSL source of each beautifier program variant from fixed pieces of text. The two
 * guided filter passes get only the version line and their own main. A final pass gets the switch
 * defines, the face count, one uniform per table setting and, for the face pass, the face model
 * constants. The lookup functions, the shared Tone function and the pass's main come after these.
 * The order matters: Tone and the face main use the defines, uniforms and constants, and Tone
 * calls Grade, so each piece must be appended after what it uses.
 */
#include "effects/beautify/beautifier_shaders.h"

#include "effects/beautify/beautify_settings.h"
#include "effects/beautify/beauty_geometry.h"
#include "effects/filter/lut_pass.h"
#include "effects/st_mobile.h"

namespace effects {

namespace {

// Per half-resolution texel, a 3x3 window over the luminance: alpha holds a = var / (var + eps),
// and rgb holds (1 - a) times the window mean, so the filtered colour is later a * c + rgb. In a
// flat window var is 0, so a is 0 and the output is just the mean. When var equals u_eps, a is
// 0.5. The max with 0 keeps rounding from making var negative.
const char kGuidedStatsMain[] = R"(
uniform sampler2D u_half;
uniform vec2 u_step;  // tap spacing (uv)
uniform float u_eps;  // the filter's edge threshold (variance)
varying vec2 v_uv;
const vec3 kLuma = vec3(0.299, 0.587, 0.114);
void main() {
  // Self-guided on the luminance: one coefficient a for the three channels keeps the colours of
  // an edge together.
  vec3 sum = vec3(0.0);
  float sum2 = 0.0;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      vec3 c = texture2D(u_half, v_uv + vec2(float(i), float(j)) * u_step).rgb;
      float y = dot(c, kLuma);
      sum += c;
      sum2 += y * y;
    }
  }
  vec3 mean = sum / 9.0;
  float my = dot(mean, kLuma);
  float var = max(sum2 / 9.0 - my * my, 0.0);
  float a = var / (var + u_eps);
  gl_FragColor = vec4((1.0 - a) * mean, a);
}
)";

// Averages all four channels, a and the offset together, over the same 3x3 window, so each pixel
// gets the mean coefficients of every window that covers it.
const char kGuidedMeanMain[] = R"(
uniform sampler2D u_coef;
uniform vec2 u_step;
varying vec2 v_uv;
void main() {
  vec4 sum = vec4(0.0);
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      sum += texture2D(u_coef, v_uv + vec2(float(i), float(j)) * u_step);
    }
  }
  gl_FragColor = sum / 9.0;
}
)";

// Tone steps shared by both final passes: sharpening (detail = picture minus its
// half-resolution blur), an S-curve for contrast, and saturation; then the filter's lookup when
// it runs in the same pass.
const char kToneFunctions[] = R"(
uniform sampler2D u_source;
uniform sampler2D u_half;
varying vec2 v_uv;
const vec3 kLuma = vec3(0.299, 0.587, 0.114);
const float kSharpenOnSkin = 0.3;  // share of the sharpening on skin

vec3 Tone(vec3 c, vec3 detail, float skin) {
#if SHARPEN
  // Luminance detail only (no colour fringes), and the faintest detail (sensor noise, flat
  // walls) left as it is.
  float d = dot(detail, kLuma);
  d *= smoothstep(0.006, 0.025, abs(d));
  // Bounded so that strong edges get crisper without bright or dark rims.
  d = clamp(d, -0.06, 0.06);
  c = clamp(c + d * u_sharpen * mix(1.0, kSharpenOnSkin, skin), 0.0, 1.0);
#endif
#if TONE
  // The smoothstep S-curve: steeper mid tones, black and white stay put (no clipping), and
  // far cheaper on the rasteriser than a transcendental curve.
  c = mix(c, c * c * (3.0 - 2.0 * c), u_contrast);
  float l = dot(c, kLuma);
  c = l + (c - l) * (1.0 + u_saturation);
  c = clamp(c, 0.0, 1.0);
#endif
#if LUT
  c = Grade(c);
#endif
  return c;
}
)";

// With SHARPEN, detail is the source minus the half-resolution picture at the same position; a
// skin weight of 0 gives sharpening its full strength here. Without SHARPEN, detail stays zero.
const char kPlainMain[] = R"(
void main() {
  vec3 c = texture2D(u_source, v_uv).rgb;
  vec3 detail = vec3(0.0);
#if SHARPEN
  detail = c - texture2D(u_half, v_uv).rgb;
#endif
  gl_FragColor = vec4(Tone(c, detail, 0.0), 1.0);
}
)";

const char kFaceMain[] = R"(
uniform sampler2D u_coef;
uniform vec2 u_size;                  // picture size in pixels
uniform vec2 u_eye_mid[MAX_FACES];    // midpoint of the eyes (px)
uniform vec2 u_along[MAX_FACES];      // unit vector along the eyes
uniform vec2 u_down[MAX_FACES];       // unit vector down the face
uniform float u_eye_dist[MAX_FACES];
uniform float u_mouth_dist[MAX_FACES];
uniform float u_half_width[MAX_FACES];
uniform vec3 u_skin_ref[MAX_FACES];   // the face's skin colour: Y, Cb, Cr
uniform vec4 u_eyes[MAX_FACES];       // right eye, left eye (px)

// Moves p (px) inside radius r around c by the local translation `move`, smoothly fading out.
vec2 Translate(vec2 p, vec2 c, float r, vec2 move) {
  vec2 e = p - c;
  float q = dot(e, e) / (r * r);
  if (q >= 1.0) return p;
  float w = (1.0 - q) * (1.0 - q);
  return p + w * move;
}

vec2 Eye(vec2 p, vec2 c, vec2 U, vec2 V, float r) {
  vec2 e = p - c;
  float q = dot(e, e) / (r * r);
  if (q < 1.0) {
    // Magnify: sample closer to the centre, most at the centre, not at all on the rim.
    e *= 1.0 - u_enlarge_eye * (1.0 - q);
    // Round: stretch across the eye only (the face's own vertical).
    float x = dot(e, U), y = dot(e, V);
    float rho = (x * x) / (r * r) + (y * y) / (0.5 * r * r);
    if (rho < 1.0) y *= 1.0 - u_round_eye * (1.0 - rho);
    p = c + U * x + V * y;
  }
  return p;
}

// Source position of destination pixel p for face i; the identity outside its region.
vec2 Warp(vec2 p, int i) {
  vec2 o = u_eye_mid[i], U = u_along[i], V = u_down[i];
  float d = u_eye_dist[i], m = u_mouth_dist[i], hw = u_half_width[i];
  // Narrow: sample further out along the eye line, the more the nearer the cheeks.
  vec2 c = o + V * (kCenterDown * m);
  float x = dot(p - c, U), y = dot(p - c, V);
  float ax = hw * kSkinX * kNarrowX;
  float by = m * (y < 0.0 ? kSkinUp : kSkinDown) * kNarrowY;
  float rho = (x * x) / (ax * ax) + (y * y) / (by * by);
  if (rho < 1.0) {
    float w = (1.0 - rho) * (1.0 - rho);
    p = c + U * (x * (1.0 + u_narrow_face * w)) + V * y;
  }
  // Shrink: the lower cheeks pulled in towards the middle.
  float cr = kCheekRadius * d;
  vec2 down = V * (kCheekDown * m);
  vec2 side = U * (kCheekX * hw);
  p = Translate(p, o - side + down, cr, -U * (u_shrink_face * d));
  p = Translate(p, o + side + down, cr, U * (u_shrink_face * d));
  // Jaw: the chin lifted towards the mouth.
  p = Translate(p, o + V * (kChinDown * m), kJawRadius * d, V * (u_shrink_jaw * m));
  // Eyes last: they sit on top of the face's own shape.
  float er = kEyeRadius * d;
  p = Eye(p, u_eyes[i].xy, U, V, er);
  p = Eye(p, u_eyes[i].zw, U, V, er);
  return p;
}

vec3 YCbCr(vec3 c) {
  return vec3(dot(c, kLuma), dot(c, vec3(-0.1687, -0.3313, 0.5)),
              dot(c, vec3(0.5, -0.4187, -0.0813)));
}

// How much pixel colour q at p (px) is skin of face i: inside the feathered face ellipse and
// close to the face's own skin colour.
float Skin(vec2 p, vec3 q, int i) {
  vec2 o = u_eye_mid[i], U = u_along[i], V = u_down[i];
  float m = u_mouth_dist[i], hw = u_half_width[i];
  vec2 c = o + V * (kCenterDown * m);
  float x = dot(p - c, U) / (hw * kSkinX);
  float y = dot(p - c, V);
  y /= m * (y < 0.0 ? kSkinUp : kSkinDown);
  float inside = 1.0 - smoothstep(0.7, 1.0, length(vec2(x, y)));
  vec3 k = YCbCr(q);
  vec3 ref = u_skin_ref[i];
  float chroma = length(k.yz - ref.yz) * 255.0;
  float near = 1.0 - smoothstep(6.0, 14.0, chroma);
  float bright = smoothstep(0.5, 0.72, k.x / max(ref.x, 0.04));
  return inside * near * bright;
}

void main() {
  vec2 p = v_uv * u_size;
  for (int i = 0; i < FACES; ++i) {
    p = Warp(p, i);
  }
  vec2 uv = p / u_size;
  vec3 c = texture2D(u_source, uv).rgb;
  vec3 detail = vec3(0.0);
#if SHARPEN
  vec3 low = texture2D(u_half, uv).rgb;
  detail = c - low;
#endif
  float skin = 0.0;
#if !SKIN && SHARPEN
  // Only sharpening on: the skin mask (which softens it on skin) from the blurred picture.
  for (int i = 0; i < FACES; ++i) {
    skin = max(skin, Skin(p, low, i));
  }
#endif
#if SKIN
  vec4 coef = texture2D(u_coef, uv);
  vec3 filtered = clamp(coef.a * c + coef.rgb, 0.0, 1.0);
  for (int i = 0; i < FACES; ++i) {
    skin = max(skin, Skin(p, filtered, i));
  }
  // Even at full strength a trace of the skin's own grain stays: skin, not plastic.
  c = mix(c, filtered, 0.88 * u_smooth * skin);
  // Whitening: a logarithmic curve that lifts the mid tones and keeps black and white.
  vec3 white = log(c * 2.5 + 1.0) / log(3.5);
  c = mix(c, white, u_whiten * skin);
  // Reddening: towards a warm pink, less in the shadows.
  float lift = u_redden * skin * smoothstep(0.1, 0.5, dot(c, kLuma));
  c = clamp(c + lift * vec3(0.07, -0.025, -0.01), 0.0, 1.0);
#endif
  gl_FragColor = vec4(Tone(c, detail, skin), 1.0);
}
)";

// Writes 1 or 0 rather than leaving a switch undefined, so every #if in the shader text sees a
// defined value.
void Define(std::string* s, const char* name, bool on) {
  *s += "#define ";
  *s += name;
  *s += on ? " 1\n" : " 0\n";
}

// std::to_string prints six decimals, so 0.35f is written as "0.350000".
void Constant(std::string* s, const char* name, float value) {
  *s += "const float ";
  *s += name;
  *s += " = " + std::to_string(value) + ";\n";
}

}  // namespace

std::string BeautifyShaderSource(const BeautifyProgramKey& key) {
  using Pass = BeautifyProgramKey::Pass;
  // The #version line must come first in GLSL; everything else is appended after it.
  std::string s = "#version 120\n";
  // The guided passes read neither switches, settings nor face constants, so they return before
  // any of these are added.
  if (key.pass == Pass::kGuidedStats) return s + kGuidedStatsMain;
  if (key.pass == Pass::kGuidedMean) return s + kGuidedMeanMain;
  Define(&s, "SHARPEN", key.sharpen);
  Define(&s, "SKIN", key.skin);
  Define(&s, "LUT", key.lut);
  Define(&s, "TONE", key.tone);
  // MAX_FACES sizes the uniform arrays of the face pass; it has to match the kMaxFaces entries
  // that the C++ side uploads.
  s += "#define MAX_FACES " + std::to_string(kMaxFaces) + "\n";
  // The face pass is built for its number of faces: loops of a constant count are unrolled with
  // constant indices into the faces' arrays, where a loop up to a uniform count reads them
  // indirectly (a third of the pass's time on llvmpipe).
  if (key.pass == BeautifyProgramKey::Pass::kFace) {
    // FACES bounds the loops in kFaceMain and must stay between 1 and MAX_FACES, or the loops
    // would index past the arrays.
    s += "#define FACES " + std::to_string(key.faces) + "\n";
  }
  // Every setting of the table is a uniform of the final passes (the value times its gain);
  // the compiler drops those a variant never reads.
  for (const BeautifySetting& setting : kBeautifySettings) {
    // kMode rows have a null uniform and are skipped; every other row becomes one float uniform.
    if (setting.uniform) s += std::string("uniform float ") + setting.uniform + ";\n";
  }
  if (key.pass == Pass::kFace) {
    // The face model, the same numbers that size the face regions on the CPU.
    using M = FaceModel;
    Constant(&s, "kCenterDown", M::kCenterDown);
    Constant(&s, "kSkinX", M::kSkinX);
    Constant(&s, "kSkinUp", M::kSkinUp);
    Constant(&s, "kSkinDown", M::kSkinDown);
    Constant(&s, "kNarrowX", M::kNarrowX);
    Constant(&s, "kNarrowY", M::kNarrowY);
    Constant(&s, "kChinDown", M::kChinDown);
    Constant(&s, "kJawRadius", M::kJawRadius);
    Constant(&s, "kEyeRadius", M::kEyeRadius);
    Constant(&s, "kCheekX", M::kCheekX);
    Constant(&s, "kCheekDown", M::kCheekDown);
    Constant(&s, "kCheekRadius", M::kCheekRadius);
  }
  // Appended before kToneFunctions because Tone calls Grade when LUT is 1.
  if (key.lut) s += kLutFunctions;
  s += kToneFunctions;
  // Both mains use the uniforms and the Tone declared above, so the main always goes last.
  s += key.pass == Pass::kFace ? kFaceMain : kPlainMain;
  return s;
}

}  // namespace effects

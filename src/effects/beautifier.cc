/*
 * Runs the beautify passes on GL state shared across calls. Prepare sizes the half-resolution
 * textures, and Process builds the face frames. It then copies the picture into half_ and reads
 * each face's skin colour from it. GuidedPasses turns half_ into coef_ and then mean_. The last
 * pass into dst draws face cells with a face program and the other cells with the plain program,
 * or over a full copy. Programs are built on first use and cached by index in programs_. src_ is
 * set by Process and read by DrawFaceCells.
 */
#include "effects/beautifier.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/beautifier_shaders.h"

namespace effects {

namespace {

// How far each setting reaches at 1.0, tuned by eye on portraits: each one alone is clearly
// visible at 1.0 without tearing the picture; the engine's defaults sit well below.
constexpr float kContrastDepth = 1.0f;   // S-curve: slope 1 + depth / 2 at mid grey
// At saturation 1 the chroma is scaled by 1.6; at 0.5, by 1.3.
constexpr float kSaturationGain = 0.6f;  // chroma x (1 + gain)
constexpr float kSharpenAmount = 1.3f;   // detail added back
constexpr float kSharpenOnSkin = 0.3f;   // share of it on skin
constexpr float kEnlargeEye = 0.22f;     // 1 / (1 - x) magnification at the eye centre
constexpr float kRoundEye = 0.22f;
constexpr float kNarrowFace = 0.35f;
constexpr float kShrinkFace = 0.10f;  // cheek shift in eye distances
constexpr float kShrinkJaw = 0.12f;   // chin lift in mouth distances
// Guided filter: window step in eye distances (half resolution), and the edge threshold.
constexpr float kGuidedStep[2] = {0.035f, 0.06f};
constexpr float kGuidedEps[2] = {0.0025f, 0.006f};

// Pixel rectangle to picture fractions for u_rect: x0 320 in a 1280-wide frame gives 0.25.
void SetRect(GLuint program, const PixelRect& r, int width, int height) {
  glUniform4f(glGetUniformLocation(program, "u_rect"), static_cast<float>(r.x0) / width,
              static_cast<float>(r.y0) / height, static_cast<float>(r.x1) / width,
              static_cast<float>(r.y1) / height);
}

void BindTexture(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

void SetSampler(GLuint program, const char* name, int unit) {
  glUniform1i(glGetUniformLocation(program, name), unit);
}

// Partial sort in place. For an even count it returns the upper of the two middle values. The
// vector must not be empty.
float Median(std::vector<float>* v) {
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

}  // namespace

// The id is looked up before the value is checked, so an unknown id fails even with a valid value.
// Either failure leaves *p untouched.
bool SetBeautifyParam(BeautifyParams* p, int id, float value) {
  float* slot = nullptr;
  switch (id) {
    case ST_BEAUTIFY_REDDEN_STRENGTH:
      slot = &p->redden;
      break;
    case ST_BEAUTIFY_SMOOTH_MODE:
      slot = &p->smooth_mode;
      break;
    case ST_BEAUTIFY_SMOOTH_STRENGTH:
      slot = &p->smooth;
      break;
    case ST_BEAUTIFY_WHITEN_STRENGTH:
      slot = &p->whiten;
      break;
    case ST_BEAUTIFY_ENLARGE_EYE_RATIO:
      slot = &p->enlarge_eye;
      break;
    case ST_BEAUTIFY_SHRINK_FACE_RATIO:
      slot = &p->shrink_face;
      break;
    case ST_BEAUTIFY_SHRINK_JAW_RATIO:
      slot = &p->shrink_jaw;
      break;
    case ST_BEAUTIFY_CONTRAST_STRENGTH:
      slot = &p->contrast;
      break;
    case ST_BEAUTIFY_SATURATION_STRENGTH:
      slot = &p->saturation;
      break;
    case ST_BEAUTIFY_NARROW_FACE_STRENGTH:
      slot = &p->narrow_face;
      break;
    case ST_BEAUTIFY_ROUND_EYE_RATIO:
      slot = &p->round_eye;
      break;
    case ST_BEAUTIFY_SHARPEN_STRENGTH:
      slot = &p->sharpen;
      break;
    default:
      return false;
  }
  // std::clamp would pass a NaN through unchanged, since every comparison with it is false.
  if (!std::isfinite(value)) return false;
  *slot = std::clamp(value, 0.0f, 1.0f);
  return true;
}

// The quad and copy pass are created once; the three half-size textures are reallocated only when
// the size changes or after Release. Half sizes round up: 1279 gives 640. If an upload fails,
// width_ keeps its old value, so the next call tries again.
bool Beautifier::Prepare(int width, int height, std::string* err) {
  if (!ready_) {
    if (!quad_.Init(err) || !copy_.Init(err)) return false;
    ready_ = true;
  }
  if (width == width_ && height == height_ && half_) return true;
  half_w_ = (width + 1) / 2;
  half_h_ = (height + 1) / 2;
  for (GLuint* t : {&half_, &coef_, &mean_}) {
    if (!gl::UploadTexture(half_w_, half_h_, nullptr, t, err)) return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

// Index layout: kStats, kMean, kPlain plus 1 for sharpen, kFace plus 2 for skin plus 1 for sharpen
// (kFace + 3 is skin with sharpening). A build failure returns 0 and caches nothing, so a later
// call retries.
GLuint Beautifier::Program(int index, std::string* err) {
  if (programs_[index]) return programs_[index];
  std::string source;
  const char* fragment = nullptr;
  if (index == kStats) {
    fragment = kGuidedStatsShader;
  } else if (index == kMean) {
    fragment = kGuidedMeanShader;
  } else if (index < kFace) {
    source = PlainShaderSource(index - kPlain == 1);
    fragment = source.c_str();
  } else {
    int v = index - kFace;
    source = FaceShaderSource((v & 2) != 0, (v & 1) != 0);
    fragment = source.c_str();
  }
  GLuint program = 0;
  if (!gl::BuildProgram(gl::kRectVertexShader, fragment, &program, err)) return 0;
  programs_[index] = program;
  return program;
}

// The skin colour of each face (Y, Cb, Cr; 0..1, chroma centred on 0), read from the half
// resolution picture on both cheeks and the bridge of the nose. The median keeps a stray dark
// or bright pixel (glasses, a highlight) from moving it.
void Beautifier::SkinReferences(const std::vector<FaceFrame>& faces, float refs[][3]) {
  std::vector<unsigned char> pixels;
  for (size_t i = 0; i < faces.size(); ++i) {
    const FaceFrame& f = faces[i];
    float m = f.mouth_dist;
    float spots[3][2] = {{f.right_eye[0] + f.v[0] * 0.45f * m, f.right_eye[1] + f.v[1] * 0.45f * m},
                         {f.left_eye[0] + f.v[0] * 0.45f * m, f.left_eye[1] + f.v[1] * 0.45f * m},
                         {f.eye_mid[0] + f.v[0] * 0.3f * m, f.eye_mid[1] + f.v[1] * 0.3f * m}};
    int r = std::max(1, static_cast<int>(0.03f * f.eye_dist));
    std::vector<float> ys, cbs, crs;
    for (auto& s : spots) {
      int cx = static_cast<int>(s[0] * 0.5f), cy = static_cast<int>(s[1] * 0.5f);
      int x0 = std::max(0, cx - r), y0 = std::max(0, cy - r);
      int x1 = std::min(half_w_, cx + r + 1), y1 = std::min(half_h_, cy + r + 1);
      if (x1 <= x0 || y1 <= y0) continue;
      pixels.resize(static_cast<size_t>(x1 - x0) * (y1 - y0) * 4);
      // Alignment 1 keeps odd-width patches unpadded so the loop below walks tight RGBA rows; it
      // is then set back to 4.
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      for (size_t k = 0; k + 3 < pixels.size(); k += 4) {
        float R = pixels[k] / 255.0f, G = pixels[k + 1] / 255.0f, B = pixels[k + 2] / 255.0f;
        // Full-range BT.601 RGB to YCbCr weights, with Cb and Cr centred on 0.
        ys.push_back(0.299f * R + 0.587f * G + 0.114f * B);
        cbs.push_back(-0.1687f * R - 0.3313f * G + 0.5f * B);
        crs.push_back(0.5f * R - 0.4187f * G - 0.0813f * B);
      }
    }
    if (ys.empty()) {
      // A face whose cheeks are off the picture: a typical skin tone.
      refs[i][0] = 0.6f;
      refs[i][1] = -0.06f;
      refs[i][2] = 0.08f;
      continue;
    }
    refs[i][0] = Median(&ys);
    refs[i][1] = Median(&cbs);
    refs[i][2] = Median(&crs);
  }
}

// Pass 0 reads half_ into coef_, and pass 1 reads coef_ into mean_, so the order cannot be
// swapped. Each face is drawn only inside its own rectangle of `regions`. Mode 1 (smooth_mode
// above 0) takes the second step and eps. The tap spacing is in half-resolution texels, at least
// 1: mode 0, eye_dist 200 gives 3.5 texels, passed as a texture-space step by dividing by the half
// size.
bool Beautifier::GuidedPasses(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                              const std::vector<PixelRect>& regions, std::string* err) {
  int mode = p.smooth_mode > 0 ? 1 : 0;
  GLuint stats = Program(kStats, err), mean = Program(kMean, err);
  if (!stats || !mean) return false;
  for (int pass = 0; pass < 2; ++pass) {
    GLuint program = pass == 0 ? stats : mean;
    if (!target_.Begin(pass == 0 ? coef_ : mean_, half_w_, half_h_, err)) return false;
    glUseProgram(program);
    SetSampler(program, pass == 0 ? "u_half" : "u_coef", 0);
    BindTexture(0, pass == 0 ? half_ : coef_);
    if (pass == 0) glUniform1f(glGetUniformLocation(program, "u_eps"), kGuidedEps[mode]);
    for (size_t i = 0; i < faces.size(); ++i) {
      float step = std::max(1.0f, kGuidedStep[mode] * faces[i].eye_dist * 0.5f);
      glUniform2f(glGetUniformLocation(program, "u_step"), step / half_w_, step / half_h_);
      SetRect(program, regions[i], width_, height_);
      quad_.Draw();
    }
    target_.End();
  }
  return true;
}

// Unit 2 holds mean_ under the sampler name u_coef, so the face shader reads the averaged
// coefficients. The face data goes into four vec4 arrays: face i uses floats 4i..4i+3 of each
// array. Unused slots stay zero, and u_count tells the shader how many are valid.
void Beautifier::DrawFaceCells(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                               float refs[][3], GLuint program, const std::vector<Cell>& cells) {
  using M = FaceModel;
  glUseProgram(program);
  SetSampler(program, "u_source", 0);
  SetSampler(program, "u_half", 1);
  SetSampler(program, "u_coef", 2);
  BindTexture(1, half_);
  BindTexture(2, mean_);
  BindTexture(0, src_);
  glUniform2f(glGetUniformLocation(program, "u_size"), static_cast<float>(width_),
              static_cast<float>(height_));
  int n = static_cast<int>(faces.size());
  float fa[16] = {}, fb[16] = {}, fc[16] = {}, eyes[16] = {};
  for (int i = 0; i < n; ++i) {
    const FaceFrame& f = faces[i];
    float* a = fa + 4 * i;
    a[0] = f.eye_mid[0], a[1] = f.eye_mid[1], a[2] = f.u[0], a[3] = f.u[1];
    float* b = fb + 4 * i;
    b[0] = f.v[0], b[1] = f.v[1], b[2] = f.eye_dist, b[3] = f.mouth_dist;
    float* c = fc + 4 * i;
    c[0] = f.half_width, c[1] = refs[i][0], c[2] = refs[i][1], c[3] = refs[i][2];
    float* e = eyes + 4 * i;
    e[0] = f.right_eye[0], e[1] = f.right_eye[1], e[2] = f.left_eye[0], e[3] = f.left_eye[1];
  }
  glUniform1i(glGetUniformLocation(program, "u_count"), n);
  glUniform4fv(glGetUniformLocation(program, "u_fa"), 4, fa);
  glUniform4fv(glGetUniformLocation(program, "u_fb"), 4, fb);
  glUniform4fv(glGetUniformLocation(program, "u_fc"), 4, fc);
  glUniform4fv(glGetUniformLocation(program, "u_eyes"), 4, eyes);
  // Each user setting is scaled by its reach constant: enlarge_eye 1 gives 0.22, a 1 / 0.78 = 1.28
  // magnification at the eye centre.
  glUniform4f(glGetUniformLocation(program, "u_skinfx"), p.smooth, p.whiten, p.redden, 0.0f);
  glUniform4f(glGetUniformLocation(program, "u_shape"), kEnlargeEye * p.enlarge_eye,
              kRoundEye * p.round_eye, kNarrowFace * p.narrow_face, kShrinkFace * p.shrink_face);
  glUniform4f(glGetUniformLocation(program, "u_shape2"), kShrinkJaw * p.shrink_jaw, 0, 0, 0);
  glUniform4f(glGetUniformLocation(program, "u_model"), M::kCenterDown, M::kSkinX, M::kSkinUp,
              M::kSkinDown);
  glUniform4f(glGetUniformLocation(program, "u_model2"), M::kNarrowX, M::kNarrowY, M::kChinDown,
              M::kJawRadius);
  glUniform4f(glGetUniformLocation(program, "u_model3"), M::kEyeRadius, M::kCheekX, M::kCheekDown,
              M::kCheekRadius);
  // The w component is the sharpening share on skin here, against 1.0 in the plain pass.
  glUniform4f(glGetUniformLocation(program, "u_tone"), kContrastDepth * p.contrast,
              1.0f + kSaturationGain * p.saturation, kSharpenAmount * p.sharpen, kSharpenOnSkin);
  for (const Cell& c : cells) {
    if (!c.face) continue;
    SetRect(program, c.rect, width_, height_);
    quad_.Draw();
  }
}

bool Beautifier::Process(const BeautifyParams& p, GLuint src, int width, int height,
                         const st_mobile_human_action_t* human, GLuint dst, unsigned char* i420,
                         std::string* err) {
  gl::DrainErrors();
  if (!Prepare(width, height, err)) return false;
  src_ = src;
  std::vector<FaceFrame> faces;
  // Face frames are built only when some setting acts on faces; skin effects also need at least
  // one face.
  if (p.AnySkin() || p.AnyShape() || p.sharpen > 0) faces = MakeFaceFrames(human, width, height);
  bool skin = p.AnySkin() && !faces.empty();
  bool sharpen = p.sharpen > 0;

  // Face regions: where the final face shader runs, and (grown by the filter's reach and the
  // largest warp shift) where the half-resolution passes run.
  std::vector<PixelRect> regions, reach;
  for (const FaceFrame& f : faces) {
    regions.push_back(FaceRegion(f, width, height, 0));
    // Grown by 0.3 eye distances plus 4 pixels: eye_dist 100 adds 34 pixels on each side.
    reach.push_back(FaceRegion(f, width, height, static_cast<int>(0.3f * f.eye_dist) + 4));
  }

  float refs[ST_MOBILE_MAX_FACES][3] = {};
  // Sharpening reads half_ everywhere, so the whole frame is copied; skin alone needs it only
  // within each reach rectangle.
  if (sharpen || skin) {
    if (!target_.Begin(half_, half_w_, half_h_, err)) return false;
    if (sharpen) {
      copy_.Draw(&quad_, src);
    } else {
      for (const PixelRect& r : reach) {
        copy_.Draw(&quad_, src, static_cast<float>(r.x0) / width, static_cast<float>(r.y0) / height,
                   static_cast<float>(r.x1) / width, static_cast<float>(r.y1) / height);
      }
    }
    // Runs before End so that glReadPixels reads half_ while it is still bound.
    if (!faces.empty()) SkinReferences(faces, refs);
    target_.End();
    if (skin && !GuidedPasses(p, faces, reach, err)) {
      gl::DrainErrors();
      return false;
    }
  }

  std::vector<Cell> cells = SplitFrame(width, height, regions);
  // With no tone setting, dst first gets a full copy and only the face cells are drawn over it.
  // This happens before Begin(dst) because CopyFrame also uses target_.
  if (!p.AnyTone()) {
    // The rest of the frame is a plain copy.
    if (!gl::CopyFrame(&target_, src, dst, width, height, err)) return false;
  }
  if (!target_.Begin(dst, width, height, err)) return false;
  bool ok = true;
  if (!faces.empty()) {
    // Picks the face variant: skin adds 2 and sharpen adds 1.
    GLuint program = Program(kFace + (skin ? 2 : 0) + (sharpen ? 1 : 0), err);
    if (program) {
      DrawFaceCells(p, faces, refs, program, cells);
    } else {
      ok = false;
    }
  }
  // Tone settings act on the whole frame, so the non-face cells are drawn with the plain program
  // instead of copied.
  if (ok && p.AnyTone()) {
    GLuint program = Program(kPlain + (sharpen ? 1 : 0), err);
    if (program) {
      glUseProgram(program);
      SetSampler(program, "u_source", 0);
      SetSampler(program, "u_half", 1);
      BindTexture(1, half_);
      BindTexture(0, src);
      glUniform4f(glGetUniformLocation(program, "u_tone"), kContrastDepth * p.contrast,
                  1.0f + kSaturationGain * p.saturation, kSharpenAmount * p.sharpen, 1.0f);
      for (const Cell& c : cells) {
        if (c.face) continue;
        SetRect(program, c.rect, width, height);
        quad_.Draw();
      }
    } else {
      ok = false;
    }
  }
  // The I420 read happens while dst is still the bound target.
  if (ok && i420) ok = gl::ReadI420(width, height, i420, err);
  BindTexture(2, 0);
  BindTexture(1, 0);
  BindTexture(0, 0);
  target_.End();
  // On failure, pending errors are cleared so none stay behind; otherwise CheckErrors reports any
  // error left by the passes.
  if (!ok) {
    gl::DrainErrors();
    return false;
  }
  return gl::CheckErrors("beautify", err);
}

// Programs are deleted and their slots zeroed, so Program rebuilds them. Quad and copy are
// released only if Prepare created them. Zeroing the size makes the next Prepare reallocate the
// textures.
void Beautifier::Release() {
  for (GLuint& program : programs_) {
    if (program) glDeleteProgram(program);
    program = 0;
  }
  gl::DeleteTexture(&half_);
  gl::DeleteTexture(&coef_);
  gl::DeleteTexture(&mean_);
  if (ready_) {
    quad_.Release();
    copy_.Release();
  }
  target_.Release();
  ready_ = false;
  width_ = height_ = 0;
  gl::DrainErrors();
}

}  // namespace effects

#include "effects/beautify/beautifier.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace effects {

namespace {

using Pass = BeautifyProgramKey::Pass;

// Guided filter: window step in eye distances (half resolution), and the edge threshold, by
// smoothing mode.
constexpr float kGuidedStep[2] = {0.035f, 0.06f};
constexpr float kGuidedEps[2] = {0.0025f, 0.006f};

// The guided filter's tap spacing for a face, in half-resolution texels.
float GuidedStep(int mode, const FaceFrame& f) {
  return std::max(1.0f, kGuidedStep[mode] * f.eye_dist * 0.5f);
}

// How far past a pixel its bilinear read of the half-resolution picture reaches (full-resolution
// pixels, with room to spare).
constexpr int kHalfTapMargin = 4;

// Texture units of the beautifier's pictures.
enum { kSourceUnit = 0, kHalfUnit = 1, kCoefUnit = 2 };

void SetRect(GLint location, const PixelRect& r, int width, int height) {
  glUniform4f(location, static_cast<float>(r.x0) / width, static_cast<float>(r.y0) / height,
              static_cast<float>(r.x1) / width, static_cast<float>(r.y1) / height);
}

void BindTexture(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

float Median(std::vector<float>* v) {
  std::nth_element(v->begin(), v->begin() + v->size() / 2, v->end());
  return (*v)[v->size() / 2];
}

// Whether the final pass of `key` reads the uniform of a setting acting at `stage`.
bool Reads(const BeautifyProgramKey& key, BeautifyStage stage) {
  switch (stage) {
    case BeautifyStage::kMode:
      return false;
    case BeautifyStage::kTone:
      return key.tone;
    case BeautifyStage::kSharpen:
      return key.sharpen;
    case BeautifyStage::kSkin:
      return key.pass == Pass::kFace && key.skin;
    case BeautifyStage::kShape:
      return key.pass == Pass::kFace;
  }
  return false;
}

// The sources of `key`'s program and every input it must have.
void Describe(const BeautifyProgramKey& key, gl::ProgramRecipe* recipe, BeautifyProgram* p) {
  recipe->fragment = BeautifyShaderSource(key);
  recipe->Uniform("u_rect", &p->rect);
  switch (key.pass) {
    case Pass::kGuidedStats:
      recipe->Uniform("u_step", &p->step).Uniform("u_eps", &p->eps).Sampler("u_half", kSourceUnit);
      return;
    case Pass::kGuidedMean:
      recipe->Uniform("u_step", &p->step).Sampler("u_coef", kSourceUnit);
      return;
    case Pass::kPlain:
    case Pass::kFace:
      break;
  }
  recipe->Sampler("u_source", kSourceUnit);
  if (key.sharpen) recipe->Sampler("u_half", kHalfUnit);
  for (int i = 0; i < kBeautifySettingCount; ++i) {
    const BeautifySetting& s = kBeautifySettings[i];
    if (Reads(key, s.stage)) recipe->Uniform(s.uniform, &p->settings[i]);
  }
  if (key.lut) p->lut.Declare(recipe);
  if (key.pass != Pass::kFace) return;
  if (key.skin) recipe->Sampler("u_coef", kCoefUnit);
  if (key.skin || key.sharpen) recipe->Uniform("u_skin_ref", &p->skin_ref);
  recipe->Uniform("u_size", &p->size)
      .Uniform("u_eye_mid", &p->eye_mid)
      .Uniform("u_along", &p->along)
      .Uniform("u_down", &p->down)
      .Uniform("u_eye_dist", &p->eye_dist)
      .Uniform("u_mouth_dist", &p->mouth_dist)
      .Uniform("u_half_width", &p->half_width)
      .Uniform("u_eyes", &p->eyes);
}

}  // namespace

bool BuildBeautifyProgram(const BeautifyProgramKey& key, BeautifyProgram* out, std::string* err) {
  gl::ProgramRecipe recipe;
  Describe(key, &recipe, out);
  return gl::BuildProgram(recipe, &out->id, err);
}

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

const BeautifyProgram* Beautifier::Program(const BeautifyProgramKey& key, std::string* err) {
  return programs_.Get(key, Describe, err);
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
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      for (size_t k = 0; k + 3 < pixels.size(); k += 4) {
        float R = pixels[k] / 255.0f, G = pixels[k + 1] / 255.0f, B = pixels[k + 2] / 255.0f;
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

bool Beautifier::GuidedPasses(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                              const std::vector<PixelRect>& regions, std::string* err) {
  int mode = p.Get(ST_BEAUTIFY_SMOOTH_MODE) > 0 ? 1 : 0;
  const BeautifyProgram* stats = Program({.pass = Pass::kGuidedStats}, err);
  const BeautifyProgram* mean = stats ? Program({.pass = Pass::kGuidedMean}, err) : nullptr;
  if (!stats || !mean) return false;
  for (int pass = 0; pass < 2; ++pass) {
    const BeautifyProgram& program = pass == 0 ? *stats : *mean;
    if (!target_.Begin(pass == 0 ? coef_ : mean_, half_w_, half_h_, err)) return false;
    glUseProgram(program.id);
    BindTexture(kSourceUnit, pass == 0 ? half_ : coef_);
    if (pass == 0) glUniform1f(program.eps, kGuidedEps[mode]);
    for (size_t i = 0; i < faces.size(); ++i) {
      float step = GuidedStep(mode, faces[i]);
      glUniform2f(program.step, step / half_w_, step / half_h_);
      SetRect(program.rect, regions[i], width_, height_);
      quad_.Draw();
    }
    target_.End();
  }
  return true;
}

void Beautifier::SetSettings(const BeautifyProgram& program, const BeautifyParams& p) {
  for (int i = 0; i < kBeautifySettingCount; ++i) {
    if (program.settings[i] >= 0) {
      glUniform1f(program.settings[i], p.values[i] * kBeautifySettings[i].gain);
    }
  }
}

void Beautifier::DrawFaceCells(const BeautifyParams& p, const std::vector<FaceFrame>& faces,
                               float refs[][3], const BeautifyProgram& program,
                               const std::vector<Cell>& cells) {
  glUseProgram(program.id);
  BindTexture(kHalfUnit, half_);
  BindTexture(kCoefUnit, mean_);
  BindTexture(kSourceUnit, src_);
  glUniform2f(program.size, static_cast<float>(width_), static_cast<float>(height_));
  int n = static_cast<int>(faces.size());
  float eye_mid[2 * kMaxFaces] = {}, along[2 * kMaxFaces] = {}, down[2 * kMaxFaces] = {};
  float eye_dist[kMaxFaces] = {}, mouth_dist[kMaxFaces] = {}, half_width[kMaxFaces] = {};
  float skin_ref[3 * kMaxFaces] = {}, eyes[4 * kMaxFaces] = {};
  for (int i = 0; i < n; ++i) {
    const FaceFrame& f = faces[i];
    std::copy(f.eye_mid, f.eye_mid + 2, eye_mid + 2 * i);
    std::copy(f.u, f.u + 2, along + 2 * i);
    std::copy(f.v, f.v + 2, down + 2 * i);
    eye_dist[i] = f.eye_dist;
    mouth_dist[i] = f.mouth_dist;
    half_width[i] = f.half_width;
    std::copy(refs[i], refs[i] + 3, skin_ref + 3 * i);
    std::copy(f.right_eye, f.right_eye + 2, eyes + 4 * i);
    std::copy(f.left_eye, f.left_eye + 2, eyes + 4 * i + 2);
  }
  glUniform2fv(program.eye_mid, kMaxFaces, eye_mid);
  glUniform2fv(program.along, kMaxFaces, along);
  glUniform2fv(program.down, kMaxFaces, down);
  glUniform1fv(program.eye_dist, kMaxFaces, eye_dist);
  glUniform1fv(program.mouth_dist, kMaxFaces, mouth_dist);
  glUniform1fv(program.half_width, kMaxFaces, half_width);
  if (program.skin_ref >= 0) glUniform3fv(program.skin_ref, kMaxFaces, skin_ref);
  glUniform4fv(program.eyes, kMaxFaces, eyes);
  SetSettings(program, p);
  for (const Cell& c : cells) {
    if (!c.face) continue;
    SetRect(program.rect, c.rect, width_, height_);
    quad_.Draw();
  }
}

bool Beautifier::Process(const BeautifyParams& p, GLuint src, int width, int height,
                         const st_mobile_human_action_t* human, GLuint dst, const LutStage* lut,
                         std::string* err, const FlatTiles* flat) {
  gl::DrainErrors();
  if (!Prepare(width, height, err)) return false;
  src_ = src;
  std::vector<FaceFrame> faces;
  const bool sharpen = p.Sharpen();
  if (p.AnySkin() || p.AnyShape() || sharpen) faces = MakeFaceFrames(human, width, height);
  const bool skin = p.AnySkin() && !faces.empty();
  // The rest of the frame is drawn (not copied) when something acts on it.
  const bool plain = p.AnyTone() || lut;

  // Face regions: where the final face shader runs. The smoothing reads its guided filter only
  // where the skin mask is not zero, inside the skin ellipse (at the warped position), so the
  // half-resolution passes run over that ellipse grown by the filter's reach: the mean reads
  // statistics a step away, which read the picture a step further, each tap bilinear.
  std::vector<PixelRect> regions, reach;
  const int mode = p.Get(ST_BEAUTIFY_SMOOTH_MODE) > 0 ? 1 : 0;
  for (const FaceFrame& f : faces) {
    regions.push_back(FaceRegion(f, width, height, 0));
    const float step = GuidedStep(mode, f);
    reach.push_back(SkinRegion(f, width, height, static_cast<int>(std::ceil(4 * step)) + 8));
  }

  // Where the half-resolution picture is read: the whole frame for sharpening, but not the flat
  // tiles (they get the variant without it) beyond a bilinear tap; around the faces, as far as
  // their warps move a sample (less than an eye and a mouth distance) and their guided filter
  // reaches. Without sharpening only the guided filter reads it.
  std::vector<PixelRect> halves = reach;
  const bool whole_half = sharpen && !(flat && flat->Any());
  if (sharpen && !whole_half) {
    std::vector<PixelRect> skipped, read;
    SplitByFlat(PixelRect{0, 0, width, height}, *flat, &skipped, &read);
    for (size_t i = 0; i < faces.size(); ++i) {
      const FaceFrame& f = faces[i];
      read.push_back(FaceRegion(f, width, height, static_cast<int>(f.eye_dist + f.mouth_dist)));
    }
    for (const PixelRect& r : read) halves.push_back(Grown(r, kHalfTapMargin, width, height));
  }
  float refs[kMaxFaces][3] = {};
  if (sharpen || skin) {
    if (!target_.Begin(half_, half_w_, half_h_, err)) return false;
    if (whole_half) {
      copy_.Draw(&quad_, src);
    } else {
      for (const PixelRect& r : halves) {
        copy_.Draw(&quad_, src, static_cast<float>(r.x0) / width, static_cast<float>(r.y0) / height,
                   static_cast<float>(r.x1) / width, static_cast<float>(r.y1) / height);
      }
    }
    if (!faces.empty()) SkinReferences(faces, refs);
    target_.End();
    if (skin && !GuidedPasses(p, faces, reach, err)) {
      gl::DrainErrors();
      return false;
    }
  }

  // Programs first: a variant that cannot be built fails the call before anything is drawn.
  const BeautifyProgram* face_program = nullptr;
  const BeautifyProgram* plain_program = nullptr;
  const bool with_lut = lut != nullptr;
  // Contrast and saturation at 0 change nothing: the variants without them are cheaper.
  const bool tone = p.Any(BeautifyStage::kTone);
  if (!faces.empty()) {
    face_program =
        Program({Pass::kFace, skin, sharpen, with_lut, tone, static_cast<int>(faces.size())}, err);
    if (!face_program) return false;
  }
  // Flat parts of the picture get the plain pass without sharpening.
  const BeautifyProgram* flat_program = nullptr;
  if (plain) {
    plain_program = Program({Pass::kPlain, false, sharpen, with_lut, tone}, err);
    if (!plain_program) return false;
    if (sharpen && flat && flat->Any()) {
      flat_program = Program({Pass::kPlain, false, false, with_lut, tone}, err);
      if (!flat_program) return false;
    }
  }

  std::vector<Cell> cells = SplitFrame(width, height, regions);
  // Nothing acts outside the faces: the rest of the frame is the driver's copy.
  if (!plain && !gl::CopyFrame(&target_, src, dst, width, height, err)) return false;
  if (!target_.Begin(dst, width, height, err)) return false;
  if (face_program) {
    if (with_lut) {
      glUseProgram(face_program->id);
      face_program->lut.Set(*lut);
    }
    DrawFaceCells(p, faces, refs, *face_program, cells);
  }
  if (plain_program) {
    std::vector<PixelRect> sharp, flat_rects;
    for (const Cell& c : cells) {
      if (c.face) continue;
      if (flat_program) {
        SplitByFlat(c.rect, *flat, &flat_rects, &sharp);
      } else {
        sharp.push_back(c.rect);
      }
    }
    BindTexture(kHalfUnit, half_);
    // The plain pass reads the source one texel per pixel (the face pass before it warps).
    gl::NearestSampling exact(kSourceUnit, src);
    for (const BeautifyProgram* program : {plain_program, flat_program}) {
      const std::vector<PixelRect>& rects = program == plain_program ? sharp : flat_rects;
      if (!program || rects.empty()) continue;
      glUseProgram(program->id);
      if (with_lut) program->lut.Set(*lut);
      SetSettings(*program, p);
      for (const PixelRect& r : rects) {
        SetRect(program->rect, r, width, height);
        quad_.Draw();
      }
    }
  }
  BindTexture(kCoefUnit, 0);
  BindTexture(kHalfUnit, 0);
  BindTexture(kSourceUnit, 0);
  target_.End();
  return gl::CheckErrors("beautify", err);
}

void Beautifier::Release() {
  programs_.Release();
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

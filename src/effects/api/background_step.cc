// The background effect's step: the matte into its texture, the blur at a quarter or an eighth of
// the resolution, and the frame drawn in tiles (background_tiles.h) with the shaders of
// background_shaders.h.
#include "effects/api/background_step.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/background/background_shaders.h"
#include "effects/background/background_tiles.h"
#include "effects/gl/gl_util.h"

namespace effects {
namespace {

void Bind(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// Texture units: 0 the frame, 1 the matte, 3 the background.
constexpr int kSourceUnit = 0, kMatteUnit = 1, kBackUnit = 3;

}  // namespace

bool BackgroundStep::InitGl(std::string* err) {
  if (edge_[1]) return true;
  const auto describe = [](Program which, gl::ProgramRecipe* recipe, Pass* p) {
    recipe->Uniform("u_rect", &p->rect);
    switch (which) {
      case Program::kDown:
      case Program::kDown8:
        recipe->fragment = which == Program::kDown ? BackgroundDownShader() : BackgroundDown8Shader();
        recipe->Uniform("u_texel", &p->texel).Sampler("u_source", kSourceUnit);
        recipe->Sampler("u_matte", kMatteUnit);
        return;
      case Program::kBlur:
      case Program::kBlurLast:
        recipe->fragment = BackgroundBlurShader(which == Program::kBlurLast);
        recipe->Uniform("u_step", &p->step).Sampler("u_source", kSourceUnit);
        return;
      case Program::kBack:
      case Program::kBackCover:
        recipe->fragment = BackgroundBackShader(which == Program::kBackCover);
        break;
      case Program::kEdge:
      case Program::kEdgeCover:
        recipe->fragment = BackgroundEdgeShader(which == Program::kEdgeCover);
        recipe->Sampler("u_source", kSourceUnit).Sampler("u_matte", kMatteUnit);
        break;
    }
    recipe->Sampler("u_back", kBackUnit);
    if (which == Program::kBackCover || which == Program::kEdgeCover)
      recipe->Uniform("u_cover", &p->cover);
  };
  const std::pair<Program, const Pass**> all[] = {
      {Program::kDown, &down_},    {Program::kDown8, &down8_},
      {Program::kBlur, &blur_},    {Program::kBlurLast, &blur_last_},
      {Program::kBack, &back_[0]}, {Program::kBackCover, &back_[1]},
      {Program::kEdge, &edge_[0]}, {Program::kEdgeCover, &edge_[1]}};
  if (!quad_.Init(err)) return false;
  for (const auto& [which, pass] : all) {
    *pass = programs_.Get(which, describe, err);
    if (!*pass) return false;
    glUseProgram((*pass)->id);
    glUniform4f((*pass)->rect, 0, 0, 1, 1);
    if ((*pass)->cover >= 0) glUniform4f((*pass)->cover, 1, 1, 0, 0);
  }
  glUseProgram(0);
  glGenBuffers(1, &tiles_buffer_);
  // No matte yet: one texel of "background" (a = 0, b = 0).
  const float none[4] = {0, 0, 0, 1};
  kinds_.release();
  return gl::UploadFloatTexture(1, 1, none, &matte_tex_, err) && gl::CheckErrors("background", err);
}

// Draws `pass` over the whole of `texture` (w x h) with the textures bound by the caller.
bool BackgroundStep::Draw(const Pass& pass, GLuint texture, int w, int h, std::string* err) {
  if (!target().Begin(texture, w, h, err)) return false;
  glUseProgram(pass.id);
  quad_.Draw();
  target().End();
  return true;
}

// Draws the triangles of `corners` (x, y in picture fractions) with `pass`.
void BackgroundStep::DrawTiles(const Pass& pass, const std::vector<float>& corners) {
  if (corners.empty()) return;
  glUseProgram(pass.id);
  glBindBuffer(GL_ARRAY_BUFFER, tiles_buffer_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(float)), corners.data(),
               GL_STREAM_DRAW);
  glEnableVertexAttribArray(gl::kUnitAttrib);
  glVertexAttribPointer(gl::kUnitAttrib, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size() / 2));
  glDisableVertexAttribArray(gl::kUnitAttrib);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The newest matte into its texture (a few hundred texels: a cheap upload).
bool BackgroundStep::TakeMatte(std::string* err) {
  std::lock_guard<std::mutex> lock(mutex());
  if (!matte_changed) return true;
  matte_changed = false;
  const cv::Mat& c = matte.coefficients;
  if (c.empty() || !c.isContinuous()) return true;
  kinds_ = matte.kinds.clone();
  eighth_image_ = matte.eighth.clone();
  eighth_blurred_ = matte.eighth_blurred.clone();
  eighth_sigma_ = matte.eighth_sigma;
  eighth_for_ = cv::Size(matte.width, matte.height);
  return gl::UploadFloatTexture(c.cols, c.rows, c.ptr<float>(), &matte_tex_, err);
}

// The background blurred into quarter_[0] or eighth_[0] (its colour, and its weight in alpha).
bool BackgroundStep::Blur(GLuint src, int width, int height, std::string* err) {
  const float sigma = BlurSigma(strength.load());
  const bool eighth = sigma > kEighthAbove;
  int qw = std::max(1, (width + 3) / 4), qh = std::max(1, (height + 3) / 4);
  int w = eighth ? EighthSize(width, height).width : qw;
  int h = eighth ? EighthSize(width, height).height : qh;
  GLuint* ping = eighth ? eighth_ : quarter_;
  int& have_w = eighth ? eighth_w_ : quarter_w_;
  int& have_h = eighth ? eighth_h_ : quarter_h_;
  if (w != have_w || h != have_h) {
    if (!gl::UploadTexture(w, h, nullptr, &ping[0], err) ||
        !gl::UploadTexture(w, h, nullptr, &ping[1], err))
      return false;
    have_w = w;
    have_h = h;
  }
  const bool for_frame = eighth && eighth_for_ == cv::Size(width, height);
  if (for_frame && eighth_blurred_.size() == cv::Size(w, h) && eighth_sigma_ == sigma) {
    // Blurred on the CPU with the matte, for this strength.
    if (!gl::UploadTexture(w, h, eighth_blurred_.data, &ping[0], err)) return false;
    back_tex_ = ping[0];
    return true;
  }
  if (for_frame && eighth_image_.size() == cv::Size(w, h)) {
    // Made on the CPU with the matte, from the picture the network saw.
    if (!gl::UploadTexture(w, h, eighth_image_.data, &ping[0], err)) return false;
  } else {
    Bind(0, src);
    Bind(1, matte_tex_);
    const Pass& down = eighth ? *down8_ : *down_;
    glUseProgram(down.id);
    glUniform2f(down.texel, 1.0f / width, 1.0f / height);
    if (!Draw(down, ping[0], w, h, err)) return false;
  }
  const float scale = eighth ? 8.0f : 4.0f;
  float step = sigma / scale / 2.0f;  // in texels, two taps a sigma
  int rounds = step > 1.5f ? 2 : 1;
  step /= std::sqrt(float(rounds));
  for (int r = 0; r < rounds; ++r) {
    glUseProgram(blur_->id);
    glUniform2f(blur_->step, step / w, 0);
    Bind(0, ping[0]);
    if (!Draw(*blur_, ping[1], w, h, err)) return false;
    const Pass& last = r + 1 == rounds ? *blur_last_ : *blur_;
    glUseProgram(last.id);
    glUniform2f(last.step, 0, step / h);
    Bind(0, ping[1]);
    if (!Draw(last, ping[0], w, h, err)) return false;
  }
  back_tex_ = ping[0];
  return true;
}

bool BackgroundStep::Draw(GLuint src, int width, int height, GLuint dst, std::string* err) {
  if (image.Take(&active_image_) && active_image_ &&
      !gl::UploadTexture(active_image_->width, active_image_->height, active_image_->pixels.data(),
                         &image_tex_, err))
    return false;
  bool use_image = mode == ST_BACKGROUND_MODE_IMAGE && active_image_;
  float cover[4] = {1, 1, 0, 0};
  if (use_image) {
    // Scaled to cover the frame without stretching, centred.
    float iw = float(active_image_->width), ih = float(active_image_->height);
    float s = std::max(width / iw, height / ih);
    float sx = width / (iw * s), sy = height / (ih * s);
    cover[0] = sx;
    cover[1] = sy;
    cover[2] = (1 - sx) / 2;
    cover[3] = (1 - sy) / 2;
  } else if (!Blur(src, width, height, err)) {
    return false;
  }
  GLuint back = use_image ? image_tex_ : back_tex_;

  // The tiles by kind, as runs along each row.
  std::vector<MatteKind> tiles = ClassifyTiles(kinds_, width, height, kBackgroundTile);
  MakeTileRuns(tiles, width, height, &runs_);

  // A strong blur leaves nothing to sharpen deep inside the background.
  flat_.flat.clear();
  if (!use_image && BlurSigma(strength.load()) > kEighthAbove) {
    flat_.tile = kBackgroundTile;
    flat_.cols = (width + kBackgroundTile - 1) / kBackgroundTile;
    flat_.rows = (height + kBackgroundTile - 1) / kBackgroundTile;
    flat_.flat = FlatBackground(tiles, flat_.cols, flat_.rows);
  }

  // The person as the camera saw them: the driver's copy of the frame, the tiles drawn over it.
  if (runs_.any_person && !gl::CopyFrame(&target(), src, dst, width, height, err)) return false;
  if (!target().Begin(dst, width, height, err)) return false;
  Bind(0, src);
  Bind(1, matte_tex_);
  Bind(3, back);
  const Pass &back_pass = *back_[use_image], &edge_pass = *edge_[use_image];
  if (use_image) {
    for (const Pass* p : {&back_pass, &edge_pass}) {
      glUseProgram(p->id);
      glUniform4fv(p->cover, 1, cover);
    }
  }
  DrawTiles(back_pass, runs_.back);
  {
    // The edge tiles read the frame one texel per pixel.
    gl::NearestSampling exact(0, src);
    DrawTiles(edge_pass, runs_.edge);
  }
  for (int unit = 3; unit >= 1; --unit) Bind(unit, 0);
  glActiveTexture(GL_TEXTURE0);
  target().End();
  return true;
}

bool BackgroundStep::Prepare(std::string* err) { return InitGl(err) && TakeMatte(err); }

bool BackgroundStep::Scratch(int width, int height, GLuint* texture, std::string* err) {
  if (width != scratch_w_ || height != scratch_h_ || !scratch_) {
    if (!gl::UploadTexture(width, height, nullptr, &scratch_, err)) return false;
    scratch_w_ = width;
    scratch_h_ = height;
  }
  *texture = scratch_;
  return true;
}

void BackgroundStep::ReleaseGl() {
  for (GLuint* t :
       {&matte_tex_, &quarter_[0], &quarter_[1], &eighth_[0], &eighth_[1], &image_tex_, &scratch_})
    gl::DeleteTexture(t);
  quarter_w_ = quarter_h_ = eighth_w_ = eighth_h_ = scratch_w_ = scratch_h_ = 0;
  programs_.Release();
  for (const Pass** p :
       {&down_, &down8_, &blur_, &blur_last_, &back_[0], &back_[1], &edge_[0], &edge_[1]})
    *p = nullptr;
  if (tiles_buffer_) glDeleteBuffers(1, &tiles_buffer_);
  tiles_buffer_ = 0;
  quad_.Release();
  gl::DrainErrors();
}

}  // namespace effects

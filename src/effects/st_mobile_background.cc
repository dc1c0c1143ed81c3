// st_mobile_background_*: the person kept, the background blurred or replaced. The mask comes
// from PersonSegmenter (CPU, a 256-pixel network); on the GPU it is upsampled to half the frame's
// resolution guided by the frame (joint bilateral: each of the four nearest mask texels counts by
// distance and by how close its colour is to the pixel's), so that hair and shoulders keep the
// frame's own edges. The blur runs at a quarter of the resolution on the background alone
// (weighted by 1 - mask), so the person's colours do not bleed into it as a halo.
#include "effects/st_mobile_background.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "effects/background_image.h"
#include "effects/gl_util.h"
#include "effects/handles.h"
#include "effects/person_segmenter.h"

namespace effects {
namespace {

constexpr int kMaxStride = 4 * ST_MOBILE_MAX_WIDTH;
constexpr uintmax_t kMaxImageFileBytes = 64u << 20;
constexpr float kDefaultStrength = 0.7f;
static_assert(kBackgroundMaxSide == ST_BACKGROUND_MAX_SIDE);

// A quarter of the frame, the background's colours weighted by how much background each pixel
// is: 4 bilinear taps, so each output pixel averages a 4x4 block.
const char kDownFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform sampler2D u_mask;
uniform vec2 u_texel;  // one source pixel
varying vec2 v_uv;
void main() {
  vec3 c = texture2D(u_source, v_uv + vec2(-u_texel.x, -u_texel.y)).rgb +
           texture2D(u_source, v_uv + vec2(u_texel.x, -u_texel.y)).rgb +
           texture2D(u_source, v_uv + vec2(-u_texel.x, u_texel.y)).rgb +
           texture2D(u_source, v_uv + vec2(u_texel.x, u_texel.y)).rgb;
  float back = 1.0 - texture2D(u_mask, v_uv).r;
  gl_FragColor = vec4(c * 0.25 * back, back);
}
)";

// One direction of a 9-tap Gaussian (sigma two taps) over the weighted colours.
const char kBlurFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform vec2 u_step;
varying vec2 v_uv;
void main() {
  vec4 s = texture2D(u_source, v_uv) * 0.2042;
  s += (texture2D(u_source, v_uv - u_step) + texture2D(u_source, v_uv + u_step)) * 0.1802;
  s += (texture2D(u_source, v_uv - 2.0 * u_step) + texture2D(u_source, v_uv + 2.0 * u_step)) * 0.1238;
  s += (texture2D(u_source, v_uv - 3.0 * u_step) + texture2D(u_source, v_uv + 3.0 * u_step)) * 0.0663;
  s += (texture2D(u_source, v_uv - 4.0 * u_step) + texture2D(u_source, v_uv + 4.0 * u_step)) * 0.0276;
  gl_FragColor = s;
}
)";

// The mask upsampled to half the frame's resolution, guided by the frame (joint bilateral): each
// of the four nearest mask texels counts by its distance and by how close its colour is to this
// pixel's. Half resolution keeps the outline within a pixel of the frame's own edges at a quarter
// of the cost (the rasteriser runs every branch, so the work cannot be saved inside the person).
const char kAlphaFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform sampler2D u_mask;   // person probability, mask resolution
uniform sampler2D u_guide;  // the frame at mask resolution
uniform vec2 u_mask_size;
uniform float u_range;      // 1 / (2 sigma^2) of the colour weight
varying vec2 v_uv;
void main() {
  vec3 c = texture2D(u_source, v_uv).rgb;
  vec2 p = v_uv * u_mask_size - 0.5;
  vec2 f = fract(p);
  vec2 base = (floor(p) + 0.5) / u_mask_size;
  vec2 t = 1.0 / u_mask_size;
  vec2 uv[4];
  uv[0] = base;
  uv[1] = base + vec2(t.x, 0.0);
  uv[2] = base + vec2(0.0, t.y);
  uv[3] = base + t;
  vec4 m, k;
  for (int i = 0; i < 4; ++i) {
    m[i] = texture2D(u_mask, uv[i]).r;
    vec3 d = texture2D(u_guide, uv[i]).rgb - c;
    k[i] = exp(-dot(d, d) * u_range);
  }
  k = k * vec4((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y) + 1e-5;
  gl_FragColor = vec4(vec3(smoothstep(0.2, 0.8, dot(m, k) / dot(k, vec4(1.0)))), 1.0);
}
)";

// The frame over its background: the blurred background (its weighted colours divided by their
// weight), or the picture read through the cover transform. Two programs, since the rasteriser
// would run both sides of a branch.
const char kCompositeBlurFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform sampler2D u_alpha;  // the person, half resolution
uniform sampler2D u_back;   // blurred weighted background
varying vec2 v_uv;
void main() {
  vec3 c = texture2D(u_source, v_uv).rgb;
  vec4 b = texture2D(u_back, v_uv);
  vec3 back = b.a > 0.002 ? b.rgb / b.a : c;
  gl_FragColor = vec4(mix(back, c, texture2D(u_alpha, v_uv).r), 1.0);
}
)";

const char kCompositeImageFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform sampler2D u_alpha;  // the person, half resolution
uniform sampler2D u_back;   // the picture
uniform vec4 u_cover;       // picture coordinates = frame coordinates * xy + zw
varying vec2 v_uv;
void main() {
  vec3 back = texture2D(u_back, v_uv * u_cover.xy + u_cover.zw).rgb;
  gl_FragColor = vec4(mix(back, texture2D(u_source, v_uv).rgb, texture2D(u_alpha, v_uv).r), 1.0);
}
)";

st_result_t ReadImage(const char* path, RgbaImage* image, std::string* err) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    *err = std::string(path) + ": no such picture";
    return ST_E_FILE_NOT_FOUND;
  }
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxImageFileBytes) {
    *err = std::string(path) + ": larger than 64 MiB";
    return ST_E_INVALID_FILE;
  }
  std::string bytes(size, '\0');
  FILE* f = fopen(path, "rb");
  if (!f) return ST_E_FILE_NOT_FOUND;
  size_t got = fread(bytes.data(), 1, size, f);
  fclose(f);
  if (got != size || !DecodeBackgroundImage(bytes, image, err)) {
    *err = std::string(path) + ": " + *err;
    return ST_E_INVALID_FILE;
  }
  return ST_OK;
}

class Background : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kBackground;
  Background() : HandleObject(kKind) {}

  PersonSegmenter segmenter;  // under mutex()
  cv::Mat mask;               // the last frame's mask, under mutex()
  bool mask_changed = false;  // under mutex()

  std::atomic<int> mode{ST_BACKGROUND_MODE_BLUR};
  std::atomic<float> strength{kDefaultStrength};
  PendingValue<RgbaImage> image;

  st_result_t Process(GLuint src, int width, int height, GLuint dst, unsigned char* output,
                      int output_format);
  void ReleaseGl();

 private:
  bool InitGl(std::string* err);
  bool Draw(GLuint src, int width, int height, GLuint dst, std::string* err);
  bool Pass(GLuint program, GLuint target, int w, int h, std::string* err);

  std::shared_ptr<const RgbaImage> active_image_;
  GLuint down_ = 0, blur_ = 0, alpha_ = 0, composite_blur_ = 0, composite_image_ = 0;
  GLuint mask_tex_ = 0, guide_tex_ = 0, alpha_tex_ = 0, small_[2] = {0, 0}, image_tex_ = 0;
  int mask_w_ = 0, mask_h_ = 0, small_w_ = 0, small_h_ = 0, alpha_w_ = 0, alpha_h_ = 0;
  std::vector<uint8_t> mask_rgba_;
  gl::Quad quad_;
  gl::CopyPass copy_;
  gl::RenderTarget target_;
};

bool Background::InitGl(std::string* err) {
  if (composite_image_) return true;
  if (!quad_.Init(err) || !copy_.Init(err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kDownFragmentShader, &down_, err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kBlurFragmentShader, &blur_, err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kAlphaFragmentShader, &alpha_, err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kCompositeBlurFragmentShader, &composite_blur_,
                        err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kCompositeImageFragmentShader, &composite_image_,
                        err))
    return false;
  // Texture units: 0 the frame, 1 the mask (or the half-resolution person), 2 the guide, 3 the
  // background.
  const std::pair<const char*, int> units[] = {
      {"u_source", 0}, {"u_mask", 1}, {"u_alpha", 1}, {"u_guide", 2}, {"u_back", 3}};
  for (GLuint p : {down_, blur_, alpha_, composite_blur_, composite_image_}) {
    glUseProgram(p);
    glUniform4f(glGetUniformLocation(p, "u_rect"), 0, 0, 1, 1);
    for (auto [name, unit] : units) glUniform1i(glGetUniformLocation(p, name), unit);
  }
  glUseProgram(0);
  // No mask yet: one texel of "background".
  uint8_t none[4] = {0, 0, 0, 255};
  mask_w_ = mask_h_ = 1;
  return gl::UploadTexture(1, 1, none, &mask_tex_, err) &&
         gl::UploadTexture(1, 1, none, &guide_tex_, err) && gl::CheckErrors("background", err);
}

// Draws `program` over the whole of `target` (w x h) with the textures bound by the caller.
bool Background::Pass(GLuint program, GLuint target, int w, int h, std::string* err) {
  if (!target_.Begin(target, w, h, err)) return false;
  glUseProgram(program);
  quad_.Draw();
  target_.End();
  return true;
}

void Bind(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

bool Background::Draw(GLuint src, int width, int height, GLuint dst, std::string* err) {
  // The newest mask, as RGBA (the segmenter's runs at 256 pixels: a cheap upload).
  {
    std::lock_guard<std::mutex> lock(mutex());
    if (mask_changed && !mask.empty()) {
      mask_rgba_.resize(mask.total() * 4);
      for (size_t i = 0; i < mask.total(); ++i) {
        uint8_t v = mask.data[i];
        mask_rgba_[4 * i] = mask_rgba_[4 * i + 1] = mask_rgba_[4 * i + 2] = v;
        mask_rgba_[4 * i + 3] = 255;
      }
      if (!gl::UploadTexture(mask.cols, mask.rows, mask_rgba_.data(), &mask_tex_, err))
        return false;
      if (mask.cols != mask_w_ || mask.rows != mask_h_) {
        if (!gl::UploadTexture(mask.cols, mask.rows, nullptr, &guide_tex_, err)) return false;
        mask_w_ = mask.cols;
        mask_h_ = mask.rows;
      }
    }
    mask_changed = false;
  }
  if (image.Take(&active_image_) && active_image_ &&
      !gl::UploadTexture(active_image_->width, active_image_->height, active_image_->pixels.data(),
                         &image_tex_, err))
    return false;

  // The guide: the frame at the mask's resolution.
  if (!target_.Begin(guide_tex_, mask_w_, mask_h_, err)) return false;
  copy_.Draw(&quad_, src);
  target_.End();

  int hw = (width + 1) / 2, hh = (height + 1) / 2;
  if (hw != alpha_w_ || hh != alpha_h_) {
    if (!gl::UploadTexture(hw, hh, nullptr, &alpha_tex_, err)) return false;
    alpha_w_ = hw;
    alpha_h_ = hh;
  }
  Bind(0, src);
  Bind(1, mask_tex_);
  Bind(2, guide_tex_);
  glUseProgram(alpha_);
  glUniform2f(glGetUniformLocation(alpha_, "u_mask_size"), float(mask_w_), float(mask_h_));
  glUniform1f(glGetUniformLocation(alpha_, "u_range"), 1.0f / (2 * 0.1f * 0.1f));
  if (!Pass(alpha_, alpha_tex_, hw, hh, err)) return false;

  bool use_image = mode == ST_BACKGROUND_MODE_IMAGE && active_image_;
  GLuint back = image_tex_;
  if (!use_image) {
    int sw = std::max(1, (width + 3) / 4), sh = std::max(1, (height + 3) / 4);
    if (sw != small_w_ || sh != small_h_) {
      if (!gl::UploadTexture(sw, sh, nullptr, &small_[0], err) ||
          !gl::UploadTexture(sw, sh, nullptr, &small_[1], err))
        return false;
      small_w_ = sw;
      small_h_ = sh;
    }
    Bind(0, src);
    Bind(1, mask_tex_);
    glUseProgram(down_);
    glUniform2f(glGetUniformLocation(down_, "u_texel"), 1.0f / width, 1.0f / height);
    if (!Pass(down_, small_[0], sw, sh, err)) return false;
    // Sigma of the blur in frame pixels: 2 (hardly any) to 32 (nothing recognisable); two rounds
    // of the 9-tap kernel when one would space its taps too far apart.
    float sigma = 2.0f + 30.0f * std::clamp(strength.load(), 0.0f, 1.0f);
    float step = sigma / 4.0f / 2.0f;  // in quarter-resolution texels, two taps a sigma
    int rounds = step > 1.5f ? 2 : 1;
    step /= std::sqrt(float(rounds));
    GLint step_loc = glGetUniformLocation(blur_, "u_step");
    for (int r = 0; r < rounds; ++r) {
      glUseProgram(blur_);
      glUniform2f(step_loc, step / sw, 0);
      Bind(0, small_[0]);
      if (!Pass(blur_, small_[1], sw, sh, err)) return false;
      glUseProgram(blur_);
      glUniform2f(step_loc, 0, step / sh);
      Bind(0, small_[1]);
      if (!Pass(blur_, small_[0], sw, sh, err)) return false;
    }
    back = small_[0];
  }

  if (!target_.Begin(dst, width, height, err)) return false;
  GLuint composite = use_image ? composite_image_ : composite_blur_;
  glUseProgram(composite);
  if (use_image) {
    // Scaled to cover the frame without stretching, centred.
    float iw = float(active_image_->width), ih = float(active_image_->height);
    float scale = std::max(width / iw, height / ih);
    float sx = width / (iw * scale), sy = height / (ih * scale);
    glUniform4f(glGetUniformLocation(composite, "u_cover"), sx, sy, (1 - sx) / 2, (1 - sy) / 2);
  }
  Bind(0, src);
  Bind(1, alpha_tex_);
  Bind(2, 0);
  Bind(3, back);
  quad_.Draw();
  for (int unit = 3; unit >= 1; --unit) Bind(unit, 0);
  glActiveTexture(GL_TEXTURE0);
  return true;
}

st_result_t Background::Process(GLuint src, int width, int height, GLuint dst,
                                unsigned char* output, int output_format) {
  st_result_t rc = gl::CheckFrameArgs(src, dst, width, height, output, output_format);
  if (rc != ST_OK) return rc;
  std::string err;
  const char* where = "st_mobile_background_process_texture_and_output_buffer";
  if (!InitGl(&err) || !Draw(src, width, height, dst, &err)) {
    LogError(where, err);
    gl::DrainErrors();
    return ST_E_GL;
  }
  rc = gl::FinishFrame(&target_, width, height, output, &err);
  if (rc != ST_OK) LogError(where, err);
  return rc;
}

void Background::ReleaseGl() {
  for (GLuint* t : {&mask_tex_, &guide_tex_, &alpha_tex_, &small_[0], &small_[1], &image_tex_})
    gl::DeleteTexture(t);
  alpha_w_ = alpha_h_ = small_w_ = small_h_ = 0;
  for (GLuint* p : {&down_, &blur_, &alpha_, &composite_blur_, &composite_image_}) {
    if (*p) glDeleteProgram(*p);
    *p = 0;
  }
  quad_.Release();
  copy_.Release();
  target_.Release();
  gl::DrainErrors();
}

}  // namespace
}  // namespace effects

using effects::Background;

extern "C" st_result_t st_mobile_background_create(const char* model_path, st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = nullptr;
  if (!model_path || !*model_path) return ST_E_INVALIDARG;
  try {
    auto object = std::make_shared<Background>();
    std::string err;
    st_result_t rc = object->segmenter.LoadModelFile(model_path, &err);
    if (rc != ST_OK) {
      effects::LogError("st_mobile_background_create", err);
      return rc;
    }
    *handle = effects::RegisterHandle(std::move(object));
    return ST_OK;
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  } catch (...) {
    return ST_E_FAIL;
  }
}

extern "C" st_result_t st_mobile_background_set_mode(st_handle_t handle, int mode) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (mode != ST_BACKGROUND_MODE_BLUR && mode != ST_BACKGROUND_MODE_IMAGE) return ST_E_INVALIDARG;
  b->mode = mode;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_blur_strength(st_handle_t handle, float strength) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!(strength >= 0.0f && strength <= 1.0f)) return ST_E_INVALIDARG;
  b->strength = strength;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_image(st_handle_t handle, const char* path) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Lookup(handle, &b);
  return rc != ST_OK ? rc
                     : b->image.Load(path, "st_mobile_background_set_image", effects::ReadImage);
}

extern "C" st_result_t st_mobile_background_segment(st_handle_t handle, const unsigned char* image,
                                                    int pixel_format, int width, int height,
                                                    int stride) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!image || pixel_format != ST_PIX_FMT_YUV420P || width <= 0 || height <= 0 || stride < width ||
      stride > effects::kMaxStride)
    return ST_E_INVALIDARG;
  if (width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT) return ST_E_UNSUPPORTED;
  effects::I420Frame frame = effects::OneStrideFrame(image, width, height, stride);
  std::lock_guard<std::mutex> lock(b->mutex());
  try {
    std::string err;
    if (!b->segmenter.Segment(frame, &b->mask, &err)) {
      effects::LogError("st_mobile_background_segment", err);
      return ST_E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  }
  b->mask_changed = true;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Lookup(handle, &b);
  return rc != ST_OK ? rc
                     : b->Process(src_texture, width, height, dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_background_destroy(st_handle_t handle) {
  std::shared_ptr<Background> b;
  st_result_t rc = effects::Unregister(handle, &b);
  if (rc == ST_OK && effects::gl::HasCurrentContext()) b->ReleaseGl();
  return rc;
}

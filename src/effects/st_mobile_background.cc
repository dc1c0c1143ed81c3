// st_mobile_background_*: the person kept, the background blurred or replaced. The mask comes
// from PersonSegmenter (CPU, a 256-pixel network) and is turned into a matte there too (a guided
// filter at the mask's resolution, person_matte.h), so that the GPU evaluates the outline at every
// pixel from that pixel's own brightness: hair and shoulders keep the frame's edges. The blur runs
// at a quarter or an eighth of the resolution on the background alone (weighted by 1 - person),
// so the person's colours do not bleed into it as a halo.
//
// The frame is drawn in tiles classed by the matte: tiles all person are the driver's copy of the
// frame, tiles all background the background alone (one texture read), and only the tiles along
// the outline mix the two. On a software rasteriser that is most of the saving: a pass costs what
// its pixels read.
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
#include "effects/background_step.h"
#include "effects/effect_chain.h"
#include "effects/gl_util.h"
#include "effects/handles.h"
#include "effects/person_matte.h"
#include "effects/person_segmenter.h"

namespace effects {
namespace {

constexpr int kMaxStride = 4 * ST_MOBILE_MAX_WIDTH;
constexpr uintmax_t kMaxImageFileBytes = 64u << 20;
constexpr int kTile = 32;  // frame pixels a side
static_assert(kBackgroundMaxSide == ST_BACKGROUND_MAX_SIDE);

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

void Bind(int unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

// One of the programs that read the background (`cover`: through the cover transform).
bool BuildBack(const char* body, bool cover, GLuint* program, std::string* err) {
  std::string source = std::string(cover ? "#define COVER\n" : "") + kBackPosition + body;
  return gl::BuildProgram(gl::kRectVertexShader, Shader(source.c_str()).c_str(), program, err);
}

}  // namespace

bool BackgroundStep::InitGl(std::string* err) {
  if (edge_[1]) return true;
  if (!quad_.Init(err) ||
      !gl::BuildProgram(gl::kRectVertexShader, Shader(kDownFragmentShader).c_str(), &down_, err) ||
      !gl::BuildProgram(gl::kRectVertexShader, Shader(kDown8FragmentShader).c_str(), &down8_, err) ||
      !gl::BuildProgram(gl::kRectVertexShader, Shader(kBlurFragmentShader).c_str(), &blur_, err) ||
      !gl::BuildProgram(
          gl::kRectVertexShader,
          Shader((std::string("#define NORMALISE\n") + kBlurFragmentShader).c_str()).c_str(),
          &blur_last_, err) ||
      !BuildBack(kBackFragmentShader, false, &back_[0], err) ||
      !BuildBack(kBackFragmentShader, true, &back_[1], err) ||
      !BuildBack(kEdgeFragmentShader, false, &edge_[0], err) ||
      !BuildBack(kEdgeFragmentShader, true, &edge_[1], err))
    return false;
  // Texture units: 0 the frame, 1 the matte, 3 the background.
  const std::pair<const char*, int> units[] = {{"u_source", 0}, {"u_matte", 1}, {"u_back", 3}};
  for (GLuint p : {down_, down8_, blur_, blur_last_, back_[0], back_[1], edge_[0], edge_[1]}) {
    glUseProgram(p);
    glUniform4f(glGetUniformLocation(p, "u_rect"), 0, 0, 1, 1);
    glUniform4f(glGetUniformLocation(p, "u_cover"), 1, 1, 0, 0);
    for (auto [name, unit] : units) glUniform1i(glGetUniformLocation(p, name), unit);
  }
  glUseProgram(0);
  glGenBuffers(1, &tiles_buffer_);
  // No matte yet: one texel of "background" (a = 0, b = 0).
  const float none[4] = {0, 0, 0, 1};
  kinds_.release();
  return gl::UploadFloatTexture(1, 1, none, &matte_tex_, err) && gl::CheckErrors("background", err);
}

// Draws `program` over the whole of `texture` (w x h) with the textures bound by the caller.
bool BackgroundStep::Pass(GLuint program, GLuint texture, int w, int h, std::string* err) {
  if (!target().Begin(texture, w, h, err)) return false;
  glUseProgram(program);
  quad_.Draw();
  target().End();
  return true;
}

// Draws the triangles of `corners` (x, y in picture fractions) with `program`.
void BackgroundStep::DrawTiles(GLuint program, const std::vector<float>& corners) {
  if (corners.empty()) return;
  glUseProgram(program);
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
    const GLuint down = eighth ? down8_ : down_;
    glUseProgram(down);
    glUniform2f(glGetUniformLocation(down, "u_texel"), 1.0f / width, 1.0f / height);
    if (!Pass(down, ping[0], w, h, err)) return false;
  }
  const float scale = eighth ? 8.0f : 4.0f;
  float step = sigma / scale / 2.0f;  // in texels, two taps a sigma
  int rounds = step > 1.5f ? 2 : 1;
  step /= std::sqrt(float(rounds));
  for (int r = 0; r < rounds; ++r) {
    glUseProgram(blur_);
    glUniform2f(glGetUniformLocation(blur_, "u_step"), step / w, 0);
    Bind(0, ping[0]);
    if (!Pass(blur_, ping[1], w, h, err)) return false;
    GLuint last = r + 1 == rounds ? blur_last_ : blur_;
    glUseProgram(last);
    glUniform2f(glGetUniformLocation(last, "u_step"), 0, step / h);
    Bind(0, ping[1]);
    if (!Pass(last, ping[0], w, h, err)) return false;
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

  // The tiles by kind, as runs along each row, two triangles a run.
  std::vector<MatteKind> tiles = ClassifyTiles(kinds_, width, height, kTile);
  int cols = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
  back_tiles_.clear();
  edge_tiles_.clear();
  bool any_person = false;
  for (int ty = 0; ty < rows; ++ty) {
    float y0 = float(ty * kTile) / height, y1 = std::min(1.0f, float((ty + 1) * kTile) / height);
    for (int tx = 0; tx < cols;) {
      MatteKind kind = tiles[size_t(ty) * cols + tx];
      int end = tx + 1;
      while (end < cols && tiles[size_t(ty) * cols + end] == kind) ++end;
      float x0 = float(tx * kTile) / width, x1 = std::min(1.0f, float(end * kTile) / width);
      tx = end;
      if (kind == kMattePerson) {
        any_person = true;
        continue;
      }
      std::vector<float>& v = kind == kMatteEdge ? edge_tiles_ : back_tiles_;
      v.insert(v.end(), {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1});
    }
  }

  // A strong blur leaves nothing to sharpen deep inside the background.
  flat_.flat.clear();
  if (!use_image && BlurSigma(strength.load()) > kEighthAbove) {
    flat_.tile = kTile;
    flat_.cols = cols;
    flat_.rows = rows;
    flat_.flat.assign(tiles.size(), 0);
    auto back = [&](int x, int y) {
      return x < 0 || y < 0 || x >= cols || y >= rows ||
             tiles[size_t(y) * cols + x] == kMatteBackground;
    };
    for (int ty = 0; ty < rows; ++ty) {
      for (int tx = 0; tx < cols; ++tx) {
        bool all = true;
        for (int dy = -1; dy <= 1 && all; ++dy)
          for (int dx = -1; dx <= 1 && all; ++dx) all = back(tx + dx, ty + dy);
        flat_.flat[size_t(ty) * cols + tx] = all;
      }
    }
  }

  // The person as the camera saw them: the driver's copy of the frame, the tiles drawn over it.
  if (any_person && !gl::CopyFrame(&target(), src, dst, width, height, err)) return false;
  if (!target().Begin(dst, width, height, err)) return false;
  Bind(0, src);
  Bind(1, matte_tex_);
  Bind(3, back);
  const GLuint back_program = back_[use_image], edge_program = edge_[use_image];
  if (use_image) {
    for (GLuint p : {back_program, edge_program}) {
      glUseProgram(p);
      glUniform4fv(glGetUniformLocation(p, "u_cover"), 1, cover);
    }
  }
  DrawTiles(back_program, back_tiles_);
  {
    // The edge tiles read the frame one texel per pixel.
    gl::NearestSampling exact(0, src);
    DrawTiles(edge_program, edge_tiles_);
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
  for (GLuint* p : {&down_, &down8_, &blur_, &blur_last_, &back_[0], &back_[1], &edge_[0],
                   &edge_[1]}) {
    if (*p) glDeleteProgram(*p);
    *p = 0;
  }
  if (tiles_buffer_) glDeleteBuffers(1, &tiles_buffer_);
  tiles_buffer_ = 0;
  quad_.Release();
  gl::DrainErrors();
}

}  // namespace effects

using effects::BackgroundStep;

extern "C" st_result_t st_mobile_background_create(const char* model_path, st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = nullptr;
  if (!model_path || !*model_path) return ST_E_INVALIDARG;
  try {
    auto object = std::make_shared<BackgroundStep>();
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
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (mode != ST_BACKGROUND_MODE_BLUR && mode != ST_BACKGROUND_MODE_IMAGE) return ST_E_INVALIDARG;
  b->mode = mode;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_blur_strength(st_handle_t handle, float strength) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!(strength >= 0.0f && strength <= 1.0f)) return ST_E_INVALIDARG;
  b->strength = strength;
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_set_image(st_handle_t handle, const char* path) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  return rc != ST_OK ? rc
                     : b->image.Load(path, "st_mobile_background_set_image", effects::ReadImage);
}

extern "C" st_result_t st_mobile_background_segment(st_handle_t handle, const unsigned char* image,
                                                    int pixel_format, int width, int height,
                                                    int stride) {
  std::shared_ptr<BackgroundStep> b;
  st_result_t rc = effects::Lookup(handle, &b);
  if (rc != ST_OK) return rc;
  if (!image || pixel_format != ST_PIX_FMT_YUV420P || width <= 0 || height <= 0 || stride < width ||
      stride > effects::kMaxStride)
    return ST_E_INVALIDARG;
  if (width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT) return ST_E_UNSUPPORTED;
  effects::I420Frame frame = effects::OneStrideFrame(image, width, height, stride);
  try {
    {
      std::lock_guard<std::mutex> lock(b->segment_mutex);
      std::string err;
      cv::Mat mask, guide, rgb;
      if (!b->segmenter.Segment(frame, &mask, &err, &guide, &rgb)) {
        effects::LogError("st_mobile_background_segment", err);
        return ST_E_FAIL;
      }
      effects::Matte& next = b->next_matte;
      effects::ComputeMatte(mask, guide, &next, &b->matte_scratch);
      // A strong blur's picture comes with the matte, blurred: the GPU only draws it.
      next.eighth.release();
      next.eighth_blurred.release();
      next.width = width;
      next.height = height;
      const float sigma = effects::BackgroundStep::BlurSigma(b->strength);
      if (b->mode == ST_BACKGROUND_MODE_BLUR && sigma > effects::BackgroundStep::kEighthAbove) {
        effects::BackgroundEighth(next, rgb, width, height, &next.eighth, &b->matte_scratch);
        effects::BlurEighth(next.eighth, sigma, &next.eighth_blurred, &b->matte_scratch);
        next.eighth_sigma = sigma;
      }
      // The two mattes trade places: the next one is made in the pictures of the one before.
      std::lock_guard<std::mutex> matte_lock(b->mutex());
      std::swap(b->matte, b->next_matte);
      b->matte_changed = true;
    }
  } catch (const std::bad_alloc&) {
    return ST_E_OUTOFMEMORY;
  } catch (const cv::Exception& e) {
    effects::LogError("st_mobile_background_segment", e.what());
    return ST_E_FAIL;
  }
  return ST_OK;
}

extern "C" st_result_t st_mobile_background_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format) {
  return effects::RunOneStep(ST_MOBILE_STEP_BACKGROUND, handle, src_texture, width, height, nullptr,
                             dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_background_destroy(st_handle_t handle) {
  return effects::DestroyHandle<BackgroundStep>(handle);
}

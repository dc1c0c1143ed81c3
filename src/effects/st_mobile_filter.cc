// st_mobile_gl_filter_*: a 3-D colour lookup applied in one pass, trilinear in a 3-D texture.
#include <memory>

#include "effects/filter_model.h"
#include "effects/gl_util.h"
#include "effects/handles.h"
#include "effects/st_mobile.h"

namespace effects {
namespace {

// Each colour is mapped into the table's domain and clamped to 0..1, then rescaled onto texel
// centres, so trilinear filtering reads only real grid points. For size 33, u_lut_map is (32/33,
// 0.5/33): t = 0 samples 0.5/33 (the first centre) and t = 1 samples 32.5/33 (the last centre).
// The graded colour is mixed with the original by u_intensity, and alpha passes through.
const char kLutFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
uniform sampler3D u_lut;
uniform vec3 u_domain_min;
uniform vec3 u_domain_scale;  // 1 / (max - min)
uniform vec2 u_lut_map;       // (size - 1) / size, 0.5 / size: onto the texel centres
uniform float u_intensity;
varying vec2 v_uv;
void main() {
  vec4 c = texture2D(u_source, v_uv);
  vec3 t = clamp((c.rgb - u_domain_min) * u_domain_scale, 0.0, 1.0);
  vec3 graded = texture3D(u_lut, t * u_lut_map.x + u_lut_map.y).rgb;
  gl_FragColor = vec4(mix(c.rgb, graded, u_intensity), c.a);
}
)";

// A filter handle. SetStyle parses on the caller's thread and leaves the result in pending_.
// Process, on the GL thread, adopts it into active_, uploads it once and draws with it. Destroy
// frees the GL objects.
class Filter : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kFilter;
  Filter() : HandleObject(kKind) {}

  // Caller's thread: the parsed style waits here for the next process call.
  st_result_t SetStyle(const char* path);
  // GL thread.
  st_result_t Process(GLuint src, int width, int height, GLuint dst, unsigned char* output,
                      int output_format);
  void ReleaseGl();

 private:
  bool InitGl(std::string* err);
  bool Upload(const ColorLut& lut, std::string* err);

  // When Take reports a change, active_ is replaced; the code allows the new value to be null,
  // which means a plain copy of the source.
  PendingValue<ColorLut> pending_;

  // GL side, touched only by process calls (and destroy).
  std::shared_ptr<const ColorLut> active_;
  // Created on the first upload and reused for later tables; 0 means none.
  GLuint lut_texture_ = 0;
  // A non-zero value is InitGl's "already set up" mark; ReleaseGl sets it back to 0.
  GLuint program_ = 0;
  // Uniform locations, -1 until InitGl looks them up.
  GLint rect_ = -1, domain_min_ = -1, domain_scale_ = -1, lut_map_ = -1, intensity_ = -1;
  gl::Quad quad_;
  gl::CopyPass copy_;
  gl::RenderTarget target_;
};

st_result_t Filter::SetStyle(const char* path) {
  return pending_.Load(path, "st_mobile_gl_filter_set_style", ReadFilterModel);
}

bool Filter::InitGl(std::string* err) {
  // Called on every process call, but the setup runs only until a program exists.
  if (program_) return true;
  if (!quad_.Init(err) || !copy_.Init(err) ||
      !gl::BuildProgram(gl::kRectVertexShader, kLutFragmentShader, &program_, err)) {
    return false;
  }
  rect_ = glGetUniformLocation(program_, "u_rect");
  domain_min_ = glGetUniformLocation(program_, "u_domain_min");
  domain_scale_ = glGetUniformLocation(program_, "u_domain_scale");
  lut_map_ = glGetUniformLocation(program_, "u_lut_map");
  intensity_ = glGetUniformLocation(program_, "u_intensity");
  // Samplers are fixed once in the program object: the source on unit 0 and the table on unit 1,
  // matching the binds in Upload and Process.
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "u_source"), 0);
  glUniform1i(glGetUniformLocation(program_, "u_lut"), 1);
  glUseProgram(0);
  return gl::CheckErrors("filter program", err);
}

bool Filter::Upload(const ColorLut& lut, std::string* err) {
  // One texture name is reused; glTexImage3D replaces its storage for each new table.
  if (!lut_texture_) glGenTextures(1, &lut_texture_);
  // The table goes to unit 1 so that unit 0, used for the source, keeps its binding; unit 0 is
  // made active again afterwards.
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_3D, lut_texture_);
  // RGBA8 rows are 4 * size bytes, so an alignment of 4 fits any size.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, lut.size, lut.size, lut.size, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, lut.rgba.data());
  // Linear filtering on all three axes gives trilinear interpolation between grid points. Clamping
  // keeps the edges from wrapping to the opposite side of the table.
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
  return gl::CheckErrors("filter table upload", err);
}

st_result_t Filter::Process(GLuint src, int width, int height, GLuint dst, unsigned char* output,
                            int output_format) {
  st_result_t rc = gl::CheckFrameArgs(src, dst, width, height, output, output_format);
  if (rc != ST_OK) return rc;
  std::string err;
  if (!InitGl(&err)) {
    LogError("st_mobile_gl_filter_process_texture_and_output_buffer", err);
    return ST_E_GL;
  }
  // A table is uploaded only when a new one arrives. If the upload fails, active_ is cleared, so
  // later frames copy the source until another style is set.
  if (pending_.Take(&active_)) {
    if (active_ && !Upload(*active_, &err)) {
      active_.reset();
      LogError("st_mobile_gl_filter_process_texture_and_output_buffer", err);
      return ST_E_GL;
    }
  }
  // Any failure above returns before the render target is begun.
  if (!target_.Begin(dst, width, height, &err)) {
    LogError("st_mobile_gl_filter_process_texture_and_output_buffer", err);
    return ST_E_GL;
  }
  // With no table, the source is copied to dst unchanged.
  if (!active_) {
    copy_.Draw(&quad_, src);
  } else {
    const ColorLut& lut = *active_;
    glUseProgram(program_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, lut_texture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform4f(rect_, 0, 0, 1, 1);
    glUniform3f(domain_min_, lut.domain_min[0], lut.domain_min[1], lut.domain_min[2]);
    // The reciprocal of each channel's range: a domain of 0..1 gives scale 1, so t equals the
    // colour itself.
    glUniform3f(domain_scale_, 1 / (lut.domain_max[0] - lut.domain_min[0]),
                1 / (lut.domain_max[1] - lut.domain_min[1]),
                1 / (lut.domain_max[2] - lut.domain_min[2]));
    float n = static_cast<float>(lut.size);
    glUniform2f(lut_map_, (n - 1) / n, 0.5f / n);
    glUniform1f(intensity_, lut.intensity);
    quad_.Draw();
    // Unbinds the table and leaves unit 0 active, the state in which the binds of the next frame
    // and the next upload begin.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_3D, 0);
    glActiveTexture(GL_TEXTURE0);
  }
  rc = gl::FinishFrame(&target_, width, height, output, &err);
  if (rc != ST_OK) LogError("st_mobile_gl_filter_process_texture_and_output_buffer", err);
  return rc;
}

void Filter::ReleaseGl() {
  // Needs the context that made these objects to be current. DrainErrors clears the errors raised
  // here, so they don't surface in a later check.
  gl::DeleteTexture(&lut_texture_);
  if (program_) glDeleteProgram(program_);
  program_ = 0;
  quad_.Release();
  copy_.Release();
  target_.Release();
  gl::DrainErrors();
}

}  // namespace
}  // namespace effects

using effects::Filter;

// The handle returned is what every other filter call looks up.
extern "C" st_result_t st_mobile_gl_filter_create(st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = effects::RegisterHandle(std::make_shared<Filter>());
  return ST_OK;
}

// Only parsing happens here; the GL upload waits for the next process call.
extern "C" st_result_t st_mobile_gl_filter_set_style(st_handle_t handle, const char* model_path) {
  std::shared_ptr<Filter> filter;
  st_result_t rc = effects::Lookup(handle, &filter);
  return rc != ST_OK ? rc : filter->SetStyle(model_path);
}

extern "C" st_result_t st_mobile_gl_filter_process_texture_and_output_buffer(
    st_handle_t handle, unsigned int src_texture, int width, int height, unsigned int dst_texture,
    unsigned char* output, int output_format) {
  std::shared_ptr<Filter> filter;
  st_result_t rc = effects::Lookup(handle, &filter);
  return rc != ST_OK
             ? rc
             : filter->Process(src_texture, width, height, dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_gl_filter_destroy(st_handle_t handle) {
  std::shared_ptr<Filter> filter;
  // Unregister removes the handle first, so later lookups fail even when no context is current and
  // nothing is released.
  st_result_t rc = effects::Unregister(handle, &filter);
  // Destroy comes from the GL thread, like the process calls; without a current context the GL
  // objects go with the context that made them.
  if (rc == ST_OK && effects::gl::HasCurrentContext()) filter->ReleaseGl();
  return rc;
}

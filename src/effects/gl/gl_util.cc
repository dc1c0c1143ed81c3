/*
 * Small OpenGL helpers shared by the effect passes. They compile shaders and link programs with
 * readable error texts, drain errors, find uniforms, and save and restore state. They also upload
 * textures, draw a unit quad under a rectangle vertex shader, manage an offscreen render target,
 * and do the per-frame checks, copy and I420 readback. Most failures return false with a reason in
 * *err after draining the GL error queue, so the error does not surface again at a later check.
 * FinishFrame expects the target the caller began to still be bound: it reads pixels first and
 * only then calls End.
 */
#include "effects/gl/gl_util.h"

#include <libyuv/convert.h>

#include <cstdio>
#include <vector>

namespace effects::gl {

// a_unit runs over the corners of the unit square. u_rect (x0, y0, x1, y1) picks a rectangle in
// 0..1 that serves as the texture coordinate and, mapped to -1..1, as the place drawn, so a pass
// draws the same region it reads.
const char kRectVertexShader[] = R"(#version 120
attribute vec2 a_unit;
uniform vec4 u_rect;
varying vec2 v_uv;
void main() {
  v_uv = mix(u_rect.xy, u_rect.zw, a_unit);
  gl_Position = vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

namespace {

const char kCopyFragmentShader[] = R"(#version 120
uniform sampler2D u_source;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_source, v_uv); }
)";

// *shader is 0 whenever this returns false, so callers delete only shaders that compiled.
bool Compile(GLenum type, const char* source, GLuint* shader, std::string* err) {
  *shader = glCreateShader(type);
  if (!*shader) {
    DrainErrors();
    *err = "glCreateShader failed";
    return false;
  }
  glShaderSource(*shader, 1, &source, nullptr);
  glCompileShader(*shader);
  GLint ok = 0;
  glGetShaderiv(*shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // The driver's log is cut to fit 2048 bytes, terminator included.
    char log[2048] = "";
    glGetShaderInfoLog(*shader, sizeof log, nullptr, log);
    *err = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
           " shader does not compile: " + log;
    glDeleteShader(*shader);
    *shader = 0;
    DrainErrors();
    return false;
  }
  return true;
}

}  // namespace

// glGetString is tested as a pointer first, since the loaded function table may be empty. A null
// version string means no context is current.
bool HasCurrentContext() { return glGetString && glGetString(GL_VERSION) != nullptr; }

// Returns the first error and discards the rest. GL keeps error flags until they are read, so
// leftovers would make a later CheckErrors blame the wrong step.
GLenum DrainErrors() {
  GLenum first = GL_NO_ERROR;
  // Bounded: without a current context some drivers keep answering.
  for (int i = 0; i < 64; ++i) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    if (first == GL_NO_ERROR) first = e;
  }
  return first;
}

bool CheckErrors(const char* what, std::string* err) {
  GLenum e = DrainErrors();
  if (e == GL_NO_ERROR) return true;
  char text[64];
  snprintf(text, sizeof text, ": GL error 0x%04x", e);
  *err = std::string(what) + text;
  return false;
}

bool BuildProgram(const char* vertex_source, const char* fragment_source, GLuint* program,
                  std::string* err) {
  GLuint vs = 0, fs = 0;
  if (!Compile(GL_VERTEX_SHADER, vertex_source, &vs, err)) return false;
  // If the fragment shader fails, the compiled vertex shader is deleted so that it does not leak.
  if (!Compile(GL_FRAGMENT_SHADER, fragment_source, &fs, err)) {
    glDeleteShader(vs);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  // Bound before linking, because glBindAttribLocation takes effect only at the next link;
  // Quad::Draw feeds kUnitAttrib without looking it up.
  glBindAttribLocation(p, kUnitAttrib, kUnitAttribName);
  glLinkProgram(p);
  // The program keeps the shaders alive while attached.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = "";
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    *err = std::string("program does not link: ") + log;
    // On link failure the program is deleted and *program is left as it was.
    glDeleteProgram(p);
    DrainErrors();
    return false;
  }
  *program = p;
  // Even after a good link, a queued GL error fails the build, with *program already set.
  return CheckErrors("BuildProgram", err);
}

bool FindUniforms(GLuint program, std::initializer_list<UniformSlot> slots, std::string* err) {
  for (const UniformSlot& slot : slots) {
    *slot.location = glGetUniformLocation(program, slot.name);
    // A uniform that the shader compiler removed as unused also reads as -1, so each named uniform
    // must really be used by the GLSL.
    if (*slot.location < 0) {
      DrainErrors();
      *err = std::string("program lacks uniform ") + slot.name;
      return false;
    }
  }
  return true;
}

// Sets a sampler's texture unit once, at build time. glUniform acts on the current program, so the
// previous program is made current again afterwards.
bool SetSampler(GLuint program, const char* name, int unit, std::string* err) {
  GLint location = -1;
  if (!FindUniforms(program, {{name, &location}}, err)) return false;
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  glUseProgram(program);
  glUniform1i(location, unit);
  glUseProgram(static_cast<GLuint>(previous));
  return true;
}

StateGuard::StateGuard() {
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_);
  glGetIntegerv(GL_VIEWPORT, viewport_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
  // Reading each unit's 2-D and 3-D bindings means switching the active unit, so the saved active
  // unit is put back right after.
  for (int unit = 0; unit < kSavedUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_2d_[unit]);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &textures_3d_[unit]);
  }
  glActiveTexture(static_cast<GLenum>(active_texture_));
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer_);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack_alignment_);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_alignment_);
  blend_ = glIsEnabled(GL_BLEND);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb_);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb_);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha_);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha_);
  scissor_ = glIsEnabled(GL_SCISSOR_TEST);
  glGetIntegerv(GL_SCISSOR_BOX, scissor_box_);
}

StateGuard::~StateGuard() {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  glUseProgram(static_cast<GLuint>(program_));
  // The units are rebound before the saved active unit is restored, since glBindTexture acts on
  // whichever unit is active.
  for (int unit = 0; unit < kSavedUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_2d_[unit]));
    glBindTexture(GL_TEXTURE_3D, static_cast<GLuint>(textures_3d_[unit]));
  }
  glActiveTexture(static_cast<GLenum>(active_texture_));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer_));
  glPixelStorei(GL_PACK_ALIGNMENT, pack_alignment_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_alignment_);
  blend_ ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
  glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                      static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
  scissor_ ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
  glScissor(scissor_box_[0], scissor_box_[1], scissor_box_[2], scissor_box_[3]);
}

namespace {

// Fills the texture on unit 0 with linear filtering and edge clamping, as GL_RGBA bytes or
// GL_RGBA32F floats. Unpack alignment 4 suits both, since every RGBA row is a multiple of 4 bytes.
bool Upload(int width, int height, GLint storage, GLenum type, const void* rgba, GLuint* texture,
            std::string* err) {
  if (!*texture) glGenTextures(1, texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, storage, width, height, 0, GL_RGBA, type, rgba);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Leaves unit 0 active with no 2-D texture bound.
  glBindTexture(GL_TEXTURE_2D, 0);
  return CheckErrors("UploadTexture", err);
}

}  // namespace

bool UploadTexture(int width, int height, const void* rgba, GLuint* texture, std::string* err) {
  return Upload(width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba, texture, err);
}

bool UploadFloatTexture(int width, int height, const float* rgba, GLuint* texture,
                        std::string* err) {
  return Upload(width, height, GL_RGBA32F, GL_FLOAT, rgba, texture, err);
}

void DeleteTexture(GLuint* texture) {
  // Zeroing *texture makes a second call do nothing and lets a later upload generate a fresh name.
  if (*texture) glDeleteTextures(1, texture);
  *texture = 0;
}

bool Quad::Init(std::string* err) {
  // Once the buffer exists, later calls return at once.
  if (buffer_) return true;
  // Triangle-strip order: (0,0), (1,0), (0,1), (1,1) make the two triangles of the unit square.
  static const GLfloat kCorners[] = {0, 0, 1, 0, 0, 1, 1, 1};
  glGenBuffers(1, &buffer_);
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return CheckErrors("Quad::Init", err);
}

void Quad::Release() {
  if (buffer_) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
}

void Quad::Draw() {
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  glEnableVertexAttribArray(kUnitAttrib);
  glVertexAttribPointer(kUnitAttrib, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The attribute is disabled and the buffer unbound afterwards, so no other draw picks them up.
  glDisableVertexAttribArray(kUnitAttrib);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

bool RenderTarget::Begin(GLuint texture, int width, int height, std::string* err) {
  // The current framebuffer and viewport are saved for End. The framebuffer object is created on
  // first use and kept until Release.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fbo_);
  glGetIntegerv(GL_VIEWPORT, previous_viewport_);
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char text[80];
    snprintf(text, sizeof text, "destination texture %u is not drawable (status 0x%04x)", texture,
             status);
    *err = text;
    // End runs on failure too, so the saved framebuffer and viewport come back and the texture is
    // detached.
    End();
    DrainErrors();
    return false;
  }
  glViewport(0, 0, width, height);
  // Blending and scissoring are switched off, so each pass writes every pixel of the viewport as
  // computed.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  return CheckErrors("RenderTarget::Begin", err);
}

void RenderTarget::End() {
  // End also leaves no program in use and no 2-D texture on unit 0.
  glUseProgram(0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (fbo_) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // Detached so that our framebuffer never keeps a caller's texture referenced.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fbo_));
  glViewport(previous_viewport_[0], previous_viewport_[1], previous_viewport_[2],
             previous_viewport_[3]);
}

void RenderTarget::Release() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  fbo_ = 0;
}

// For the object's lifetime, `texture` on `unit` samples with nearest filtering; the destructor
// puts the previous filters back. Bind is called again there because the active unit or binding
// may have changed in between.
NearestSampling::NearestSampling(int unit, GLuint texture) : unit_(unit), texture_(texture) {
  Bind();
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

NearestSampling::~NearestSampling() {
  Bind();
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_);
}

void NearestSampling::Bind() const {
  glActiveTexture(GL_TEXTURE0 + unit_);
  glBindTexture(GL_TEXTURE_2D, texture_);
}

bool CopyPass::Init(std::string* err) {
  // Builds only once. If a uniform or the sampler is missing, the half-built program is released
  // so that a later Init starts afresh.
  if (program_) return true;
  if (!BuildProgram(kRectVertexShader, kCopyFragmentShader, &program_, err)) return false;
  if (!FindUniforms(program_, {{"u_rect", &rect_}}, err) ||
      !SetSampler(program_, "u_source", 0, err)) {
    Release();
    return false;
  }
  return CheckErrors("CopyPass::Init", err);
}

void CopyPass::Release() {
  if (program_) glDeleteProgram(program_);
  program_ = 0;
}

// Draws the (x0, y0)-(x1, y1) rectangle of `source`, in 0..1 coordinates, into the same region of
// whatever framebuffer is bound.
void CopyPass::Draw(Quad* quad, GLuint source, float x0, float y0, float x1, float y1) {
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, source);
  glUniform4f(rect_, x0, y0, x1, y1);
  quad->Draw();
}

size_t I420Size(int width, int height) {
  // Chroma planes round up: a 5x3 frame needs 15 + 2 * 3 * 2 = 27 bytes.
  size_t cw = (static_cast<size_t>(width) + 1) / 2, ch = (static_cast<size_t>(height) + 1) / 2;
  return static_cast<size_t>(width) * height + 2 * cw * ch;
}

bool CopyFrame(RenderTarget* target, GLuint source, GLuint destination, int width, int height,
               std::string* err) {
  // `source` becomes the framebuffer's colour attachment, so glCopyTexSubImage2D reads from it
  // into the origin of `destination`.
  if (!target->Begin(source, width, height, err)) return false;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, destination);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
  target->End();
  return CheckErrors("copying the frame", err);
}

bool ReadI420(int width, int height, unsigned char* out, std::string* err) {
  // Kept per thread across frames: one frame of RGBA is read on every process call.
  thread_local std::vector<unsigned char> rgba;
  rgba.resize(static_cast<size_t>(width) * height * 4);
  // Alignment 4 matches RGBA rows, so the rows come back tightly packed.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Reads the currently bound framebuffer, bottom row first.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  if (!CheckErrors("glReadPixels", err)) return false;
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  unsigned char* y = out;
  // The planes sit back to back: Y of width*height bytes, then U and V of cw*ch bytes each, which
  // is the size I420Size gives.
  unsigned char* u = y + static_cast<size_t>(width) * height;
  unsigned char* v = u + static_cast<size_t>(cw) * ch;
  // libyuv's ABGR names R, G, B, A bytes in memory order, which is how GL_RGBA bytes are laid out.
  if (libyuv::ABGRToI420(rgba.data(), width * 4, y, width, u, cw, v, cw, width, height) != 0) {
    *err = "ABGRToI420 failed";
    return false;
  }
  return true;
}

st_result_t CheckFrameArgs(GLuint source, GLuint destination, int width, int height,
                           const unsigned char* output, int output_format) {
  if (width < 1 || height < 1) return ST_E_INVALIDARG;
  if (width > ST_MOBILE_MAX_WIDTH || height > ST_MOBILE_MAX_HEIGHT) return ST_E_UNSUPPORTED;
  // An output buffer is accepted only as planar YUV 4:2:0; a null output just means no readback.
  if (output && output_format != ST_PIX_FMT_YUV420P) return ST_E_INVALIDARG;
  // No loaded table (gl3wInit not called) or no current context.
  if (!glGetString || !glGetString(GL_VERSION)) return ST_E_GL;
  // Using one texture as both source and destination is refused, as is any name that glIsTexture
  // does not report as a texture.
  if (!source || !destination || source == destination || !glIsTexture(source) ||
      !glIsTexture(destination)) {
    DrainErrors();
    return ST_E_INVALIDARG;
  }
  // Storage smaller than the frame would be read or drawn outside its edges.
  GLint previous = 0;
  // Querying the sizes binds each texture on the active unit, so that unit's binding is saved and
  // put back.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  bool fits = true;
  for (GLuint texture : {source, destination}) {
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    if (w < width || h < height) fits = false;
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  // A texture of another target (3-D, cube) cannot be bound as 2-D: that is a wrong texture too.
  if (DrainErrors() != GL_NO_ERROR || !fits) return ST_E_INVALIDARG;
  return ST_OK;
}

st_result_t FinishFrame(RenderTarget* target, int width, int height, unsigned char* output,
                        std::string* err) {
  // ok starts from the drawing's errors. Once something has failed, the readback is skipped, but
  // End always runs so the bindings are restored.
  bool ok = CheckErrors("drawing", err);
  if (ok && output) ok = ReadI420(width, height, output, err);
  target->End();
  // A failure while restoring turns an otherwise good frame into ST_E_GL.
  if (!CheckErrors("restoring the bindings", err)) ok = false;
  return ok ? ST_OK : ST_E_GL;
}

}  // namespace effects::gl

// GL helpers shared by the effects: programs, a render target over a texture, the unit quad, the
// copy pass, error draining and the I420 readback. Every GL call goes through gl3w.h.
//
// Orientation, one convention for every texture of ours: texture row 0 is the TOP row of the
// picture (the engine uploads frames with glTexImage2D from top-down buffers). Texture coordinate
// (u, v) is picture position (x / width, y / height) with y growing downwards, and a render
// target's framebuffer row y holds picture row y, so no pass ever flips, glReadPixels returns the
// rows top-down, and a point (x, y) in picture pixels is drawn at
// NDC (2x / width - 1, 2y / height - 1).
#ifndef QORU_EFFECTS_GL_UTIL_H_
#define QORU_EFFECTS_GL_UTIL_H_

#include <initializer_list>
#include <string>

#include "effects/st_mobile.h"
#include "gl3w/gl3w.h"

namespace effects::gl {

// Attribute location 0 of every program: the corner of the unit quad, (0,0) to (1,1).
constexpr GLuint kUnitAttrib = 0;
constexpr const char* kUnitAttribName = "a_unit";

// GLSL 1.20 vertex shader of the rectangle passes: `u_rect` = (x0, y0, x1, y1) in picture
// fractions (0..1, y down); the quad covers that rectangle and `v_uv` is the same rectangle in
// texture coordinates, so a pass over a sub-rectangle reads and writes the same pixels.
extern const char kRectVertexShader[];

// Reads and discards every pending GL error; returns the first one (GL_NO_ERROR when none), so
// no error is ever left behind for the caller's next glGetError.
GLenum DrainErrors();

// True when the loader table is filled and a context is current, so GL objects can be deleted.
// Destroy calls check it: without a context the objects go with the context that made them.
bool HasCurrentContext();
// False with "what: GL error 0x..." in *err when an error was pending (all of them are drained).
bool CheckErrors(const char* what, std::string* err);

// Compiles and links a GLSL program; a_unit is bound to kUnitAttrib. The compiler's log is in
// *err on failure.
bool BuildProgram(const char* vertex_source, const char* fragment_source, GLuint* program,
                  std::string* err);

// A uniform a program must have, and the field its location goes into.
struct UniformSlot {
  const char* name;
  GLint* location;
};

// Looks every slot up once, after linking. A uniform the program lacks (misspelled, or left out
// by the compiler because the code never reads it) is an error naming it: GL would silently
// ignore a location of -1 and the only symptom would be a wrong picture.
bool FindUniforms(GLuint program, std::initializer_list<UniformSlot> slots, std::string* err);

// Sets sampler uniform `name` of `program` to texture unit `unit`; false when there is none.
bool SetSampler(GLuint program, const char* name, int unit, std::string* err);

// A 2-D RGBA8 texture with linear filtering and clamped edges; `rgba` (top row first) may be
// null. *texture is generated when 0, else reallocated.
bool UploadTexture(int width, int height, const void* rgba, GLuint* texture, std::string* err);
// The same with 32-bit float storage (`rgba`: four floats a texel, null allowed).
bool UploadFloatTexture(int width, int height, const float* rgba, GLuint* texture,
                        std::string* err);
void DeleteTexture(GLuint* texture);

// The unit quad in a vertex buffer (four corners, triangle strip).
class Quad {
 public:
  bool Init(std::string* err);
  void Release();
  // Draws the quad with the current program, feeding a_unit.
  void Draw();

 private:
  GLuint buffer_ = 0;
};

// A framebuffer object drawing into a caller's texture.
class RenderTarget {
 public:
  // Attaches `texture` (storage of width x height), binds the framebuffer and sets the viewport.
  // The previous framebuffer binding is kept for End().
  bool Begin(GLuint texture, int width, int height, std::string* err);
  // Restores the previous framebuffer binding and unbinds the program, buffers and texture unit 0.
  void End();
  void Release();

 private:
  GLuint fbo_ = 0;
  GLint previous_fbo_ = 0;
  GLint previous_viewport_[4] = {0, 0, 0, 0};
};

// What a process call leaves as it found it (the contract of st_mobile.h): saved by the
// constructor, put back by the destructor. Texture units 0 to kSavedUnits - 1 are the ones the
// library binds.
class StateGuard {
 public:
  static constexpr int kSavedUnits = 4;
  StateGuard();
  ~StateGuard();
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;

 private:
  GLint framebuffer_ = 0, viewport_[4] = {}, program_ = 0, active_texture_ = 0;
  GLint textures_2d_[kSavedUnits] = {}, textures_3d_[kSavedUnits] = {};
  GLint array_buffer_ = 0, pack_alignment_ = 4, unpack_alignment_ = 4;
  GLboolean blend_ = GL_FALSE, scissor_ = GL_FALSE;
  GLint blend_src_rgb_ = 0, blend_dst_rgb_ = 0, blend_src_alpha_ = 0, blend_dst_alpha_ = 0;
  GLint scissor_box_[4] = {};
};

// While it lives, `texture` is bound to texture unit `unit` and read at its texels exactly
// (GL_NEAREST), for passes that read it one texel per pixel: the software rasteriser then fetches
// one texel where linear filtering blends four (about a sixth of the plain beautify pass). The
// result is the same: those passes sample texel centres. The destructor puts the texture's own
// filters back (it may be the caller's) and leaves it bound to `unit`.
class NearestSampling {
 public:
  NearestSampling(int unit, GLuint texture);
  ~NearestSampling();
  NearestSampling(const NearestSampling&) = delete;
  NearestSampling& operator=(const NearestSampling&) = delete;

 private:
  void Bind() const;
  int unit_;
  GLuint texture_;
  GLint min_ = GL_LINEAR, mag_ = GL_LINEAR;
};

// Draws a texture unchanged into the bound target (or a rectangle of it).
class CopyPass {
 public:
  bool Init(std::string* err);
  void Release();
  void Draw(Quad* quad, GLuint source, float x0 = 0, float y0 = 0, float x1 = 1, float y1 = 1);

 private:
  GLuint program_ = 0;
  GLint rect_ = -1;
};

// Copies the width x height corner of `source` into `destination` through the driver's copy
// (far cheaper than a drawing pass on a software rasteriser), using `target`'s framebuffer to
// read from. The framebuffer and texture bindings are left as they were.
bool CopyFrame(RenderTarget* target, GLuint source, GLuint destination, int width, int height,
               std::string* err);

// Reads the bound framebuffer's width x height RGBA pixels and writes them as a tightly packed
// I420 frame (Y, then U and V of ((width + 1) / 2) x ((height + 1) / 2)) with libyuv's
// ABGRToI420 (BT.601 limited range, the inverse of the engine's I420ToABGR).
bool ReadI420(int width, int height, unsigned char* out, std::string* err);

// The size of that frame in bytes.
size_t I420Size(int width, int height);

// The checks every process call makes before drawing: ST_E_INVALIDARG for a size below 1, an
// unknown or zero texture, a texture whose storage is smaller than the frame or not 2-D, the same
// texture as source and destination (a feedback loop) or an output format other than
// ST_PIX_FMT_YUV420P when `output` is given; ST_E_UNSUPPORTED for a side over
// ST_MOBILE_MAX_WIDTH / ST_MOBILE_MAX_HEIGHT; ST_E_GL when no context is current.
st_result_t CheckFrameArgs(GLuint source, GLuint destination, int width, int height,
                           const unsigned char* output, int output_format);

// Ends a pass drawn into `target`: reads the frame into `output` when it is not null, restores
// the bindings, and turns any GL error of the call into ST_E_GL (leaving none behind).
st_result_t FinishFrame(RenderTarget* target, int width, int height, unsigned char* output,
                        std::string* err);

}  // namespace effects::gl

#endif  // QORU_EFFECTS_GL_UTIL_H_

// st_mobile_sticker_*: the parts of a package drawn on every face over a copy of the source,
// placed by the face's key points, scaled with its width, turned with its roll, animated by time.
#include <algorithm>
#include <chrono>
#include <memory>

#include "effects/gl_util.h"
#include "effects/handles.h"
#include "effects/st_mobile.h"
#include "effects/sticker_package.h"

namespace effects {
namespace {

// Unit corners in 0..1 are laid out around u_center along the two axes, in picture pixels, then
// mapped to clip space by p / size * 2 - 1. For a 640x480 frame, the point (320, 240) lands at
// clip (0, 0).
const char kPartVertexShader[] = R"(#version 120
attribute vec2 a_unit;
uniform vec2 u_center;
uniform vec2 u_axis_x;
uniform vec2 u_axis_y;
uniform vec2 u_frame_size;
varying vec2 v_uv;
void main() {
  vec2 p = u_center + (a_unit.x - 0.5) * u_axis_x + (a_unit.y - 0.5) * u_axis_y;
  v_uv = a_unit;
  gl_Position = vec4(p / u_frame_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Images are stored premultiplied, so the sampled colour goes straight into the premultiplied
// blend set in DrawParts.
const char kPartFragmentShader[] = R"(#version 120
uniform sampler2D u_image;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_image, v_uv); }
)";

// A sticker handle. ChangePackage parses on the caller's thread into pending_. Process adopts the
// package, uploads one texture per image and draws every part on every face over a copy of the
// source. Destroy frees the GL objects.
class Sticker : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kSticker;
  Sticker() : HandleObject(kKind) {}

  st_result_t ChangePackage(const char* path);
  // Reads the latest parsed package, which may not be on screen yet; returns 0 when there is none.
  uint64_t Trigger() {
    std::shared_ptr<const StickerPackage> latest = pending_.Latest();
    return latest ? latest->trigger : 0;
  }
  st_result_t Process(GLuint src, int width, int height, const st_mobile_human_action_t* human,
                      GLuint dst, unsigned char* output, int output_format);
  void ReleaseGl();

 private:
  bool InitGl(std::string* err);
  bool Upload(const StickerPackage& package, std::string* err);
  void DrawParts(const st_mobile_human_action_t& human, int width, int height);

  PendingValue<StickerPackage> pending_;

  // GL side, touched only by process calls (and destroy).
  std::shared_ptr<const StickerPackage> active_;
  // Entry i holds package.images[i], so a part's frame index picks its texture directly.
  std::vector<GLuint> textures_;  // one per image of active_
  // The moment the current package was adopted; each part's animation is timed from here.
  std::chrono::steady_clock::time_point activated_;
  GLuint program_ = 0;
  GLint center_ = -1, axis_x_ = -1, axis_y_ = -1, frame_size_ = -1;
  gl::Quad quad_;
  gl::RenderTarget target_;
};

st_result_t Sticker::ChangePackage(const char* path) {
  return pending_.Load(path, "st_mobile_sticker_change_package", ReadStickerPackage);
}

bool Sticker::InitGl(std::string* err) {
  // Runs on every process call, but the setup happens only once a program is missing.
  if (program_) return true;
  if (!quad_.Init(err) ||
      !gl::BuildProgram(kPartVertexShader, kPartFragmentShader, &program_, err)) {
    return false;
  }
  center_ = glGetUniformLocation(program_, "u_center");
  axis_x_ = glGetUniformLocation(program_, "u_axis_x");
  axis_y_ = glGetUniformLocation(program_, "u_axis_y");
  frame_size_ = glGetUniformLocation(program_, "u_frame_size");
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "u_image"), 0);
  glUseProgram(0);
  return gl::CheckErrors("sticker program", err);
}

bool Sticker::Upload(const StickerPackage& package, std::string* err) {
  // The old textures go first. If an upload fails partway, the ones already made stay in textures_
  // until Process deletes them.
  for (GLuint& t : textures_) gl::DeleteTexture(&t);
  textures_.assign(package.images.size(), 0);
  for (size_t i = 0; i < package.images.size(); ++i) {
    const RgbaImage& image = package.images[i];
    if (!gl::UploadTexture(image.width, image.height, image.pixels.data(), &textures_[i], err)) {
      return false;
    }
  }
  return true;
}

// Parts are drawn in manifest order, so later parts cover earlier ones. The texture is bound once
// per part and then drawn for each face, and one elapsed time serves all parts in a frame.
void Sticker::DrawParts(const st_mobile_human_action_t& human, int width, int height) {
  const StickerPackage& package = *active_;
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - activated_)
                        .count();
  glUseProgram(program_);
  glUniform2f(frame_size_, static_cast<float>(width), static_cast<float>(height));
  glEnable(GL_BLEND);
  // Premultiplied colour over the picture; the picture's alpha stays as it was.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glActiveTexture(GL_TEXTURE0);
  // The count is clamped to 0..ST_MOBILE_MAX_FACES, so faces[] is never read past its size.
  int faces = std::clamp(human.face_count, 0, ST_MOBILE_MAX_FACES);
  for (const StickerPart& part : package.parts) {
    // ParseStickerPackage rejects parts with no frames, so FrameAt returns a valid image index
    // here.
    int image = FrameAt(part, elapsed_ms);
    const RgbaImage& picture = package.images[image];
    glBindTexture(GL_TEXTURE_2D, textures_[image]);
    for (int f = 0; f < faces; ++f) {
      PartQuad q;
      // A face that PlacePart rejects is skipped for this part; the other faces are still drawn.
      if (!PlacePart(human.faces[f], part, picture.width, picture.height, &q)) continue;
      glUniform2f(center_, q.center[0], q.center[1]);
      glUniform2f(axis_x_, q.axis_x[0], q.axis_x[1]);
      glUniform2f(axis_y_, q.axis_y[0], q.axis_y[1]);
      quad_.Draw();
    }
  }
  glDisable(GL_BLEND);
}

st_result_t Sticker::Process(GLuint src, int width, int height,
                             const st_mobile_human_action_t* human, GLuint dst,
                             unsigned char* output, int output_format) {
  st_result_t rc = gl::CheckFrameArgs(src, dst, width, height, output, output_format);
  if (rc != ST_OK) return rc;
  std::string err;
  if (!InitGl(&err)) {
    LogError("st_mobile_sticker_process_and_output_texture", err);
    return ST_E_GL;
  }
  // Adopting any change restarts the animation clock, including a change to no package.
  if (pending_.Take(&active_)) {
    activated_ = std::chrono::steady_clock::now();
    if (active_ && !Upload(*active_, &err)) {
      active_.reset();
      for (GLuint& t : textures_) gl::DeleteTexture(&t);
      LogError("st_mobile_sticker_process_and_output_texture", err);
      return ST_E_GL;
    }
    // A null package means stickers are off: the textures are freed and the list is emptied.
    if (!active_) {
      for (GLuint& t : textures_) gl::DeleteTexture(&t);
      textures_.clear();
    }
  }
  // The picture under the parts: the driver's copy of the source.
  if (!gl::CopyFrame(&target_, src, dst, width, height, &err) ||
      !target_.Begin(dst, width, height, &err)) {
    // Clears GL errors left by the failed pass, so the next frame's checks start clean.
    gl::DrainErrors();
    LogError("st_mobile_sticker_process_and_output_texture", err);
    return ST_E_GL;
  }
  // Without a package or any face, the output is just the copy of the source.
  if (active_ && human && human->face_count > 0) DrawParts(*human, width, height);
  rc = gl::FinishFrame(&target_, width, height, output, &err);
  if (rc != ST_OK) LogError("st_mobile_sticker_process_and_output_texture", err);
  return rc;
}

void Sticker::ReleaseGl() {
  // Needs the creating context to be current; DrainErrors clears errors raised by the deletes.
  for (GLuint& t : textures_) gl::DeleteTexture(&t);
  textures_.clear();
  if (program_) glDeleteProgram(program_);
  program_ = 0;
  quad_.Release();
  target_.Release();
  gl::DrainErrors();
}

}  // namespace
}  // namespace effects

using effects::Sticker;

// The handle returned is what every other sticker call looks up.
extern "C" st_result_t st_mobile_sticker_create(st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = effects::RegisterHandle(std::make_shared<Sticker>());
  return ST_OK;
}

extern "C" st_result_t st_mobile_sticker_change_package(st_handle_t handle, const char* zip_path,
                                                        int* package_id) {
  std::shared_ptr<Sticker> sticker;
  st_result_t rc = effects::Lookup(handle, &sticker);
  if (rc != ST_OK) return rc;
  // A non-null package_id is rejected; only a null one is accepted.
  if (package_id) return ST_E_INVALIDARG;
  // Only parsing happens here; textures are made on the next process call.
  return sticker->ChangePackage(zip_path);
}

extern "C" st_result_t st_mobile_sticker_get_trigger_action(st_handle_t handle, uint64_t* action) {
  std::shared_ptr<Sticker> sticker;
  st_result_t rc = effects::Lookup(handle, &sticker);
  if (rc != ST_OK) return rc;
  if (!action) return ST_E_INVALIDARG;
  *action = sticker->Trigger();
  return ST_OK;
}

extern "C" st_result_t st_mobile_sticker_process_and_output_texture(
    st_handle_t handle, unsigned int src_texture, int width, int height, int rotate,
    int front_rotate, int need_mirror, const st_mobile_human_action_t* human, void* input_event,
    unsigned int dst_texture, unsigned char* output, int output_format) {
  std::shared_ptr<Sticker> sticker;
  st_result_t rc = effects::Lookup(handle, &sticker);
  if (rc != ST_OK) return rc;
  // Rotation, mirroring and input events are not supported: any non-zero or non-null value is
  // rejected.
  if (rotate || front_rotate || need_mirror || input_event) return ST_E_INVALIDARG;
  return sticker->Process(src_texture, width, height, human, dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_sticker_destroy(st_handle_t handle) {
  std::shared_ptr<Sticker> sticker;
  // Unregister removes the handle first, so later lookups fail even when no context is current and
  // nothing is released.
  st_result_t rc = effects::Unregister(handle, &sticker);
  // Destroy comes from the GL thread, like the process calls.
  if (rc == ST_OK && effects::gl::HasCurrentContext()) sticker->ReleaseGl();
  return rc;
}

// st_mobile_sticker_*: the parts of a package drawn on every face over the picture, placed by the
// face's key points, scaled with its width, turned with its roll, animated by time.
#include <algorithm>
#include <memory>

#include "effects/api/effect_chain.h"
#include "effects/api/effect_steps.h"
#include "effects/st_mobile.h"

namespace effects {
namespace {

// Maps the unit square to a turned rectangle in pixels, then to clip space. For example, a_unit
// (1, 1) with centre (80, 120), x axis (40, 0) and y axis (0, 20) gives p = (100, 130), which on a
// 320 x 240 frame becomes (-0.375, 0.083).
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

// Samples the part image as it is; how it is laid over the picture comes from the blend state set
// in DrawParts.
const char kPartFragmentShader[] = R"(#version 120
uniform sampler2D u_image;
varying vec2 v_uv;
void main() { gl_FragColor = texture2D(u_image, v_uv); }
)";

}  // namespace

// Only stages the package in pending_; DrawParts keeps using active_ until the next Prepare takes
// it over.
st_result_t StickerStep::ChangePackage(const char* path) {
  return pending_.Load(path, "st_mobile_sticker_change_package", ReadStickerPackage);
}

// Reads pending_, not active_, so a change shows here before any frame is drawn; 0 when pending_
// holds no package.
uint64_t StickerStep::Trigger() {
  std::shared_ptr<const StickerPackage> latest = pending_.Latest();
  return latest ? latest->trigger : 0;
}

void StickerStep::DeleteTextures() {
  for (GLuint& t : textures_) gl::DeleteTexture(&t);
  textures_.clear();
}

// Builds the program once through the cache under key 0 and sets up the quad, then swaps in a
// newly staged package if there is one.
bool StickerStep::Prepare(std::string* err) {
  program_ = programs_.Get(
      0,
      [](int, gl::ProgramRecipe* recipe, Program* p) {
        recipe->vertex = kPartVertexShader;
        recipe->fragment = kPartFragmentShader;
        recipe->Uniform("u_center", &p->center)
            .Uniform("u_axis_x", &p->axis_x)
            .Uniform("u_axis_y", &p->axis_y)
            .Uniform("u_frame_size", &p->frame_size)
            .Sampler("u_image", 0);
      },
      err);
  if (!program_ || !quad_.Init(err)) return false;
  // After Take, active_ may be null, as the check below allows; that path keeps no textures.
  if (pending_.Take(&active_)) {
    // Restarts the animation clock, so a new package begins at its first frame.
    activated_ = std::chrono::steady_clock::now();
    DeleteTextures();
    if (active_) {
      // textures_ is indexed like active_->images; filling it with zeros first lets DeleteTextures
      // clear a partly uploaded set.
      textures_.assign(active_->images.size(), 0);
      for (size_t i = 0; i < active_->images.size(); ++i) {
        const RgbaImage& image = active_->images[i];
        if (!gl::UploadTexture(image.width, image.height, image.pixels.data(), &textures_[i],
                               err)) {
          // On a failed upload the package is dropped, so DrawParts draws nothing rather than
          // reading a missing texture.
          active_.reset();
          DeleteTextures();
          return false;
        }
      }
    }
  }
  return true;
}

void StickerStep::DrawParts(const st_mobile_human_action_t& human, int width, int height) {
  if (!active_ || !program_) return;
  const StickerPackage& package = *active_;
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - activated_)
                        .count();
  glUseProgram(program_->id);
  glUniform2f(program_->frame_size, static_cast<float>(width), static_cast<float>(height));
  glEnable(GL_BLEND);
  // Premultiplied colour over the picture; the picture's alpha stays as it was.
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glActiveTexture(GL_TEXTURE0);
  // Keeps the count within the faces array; a negative count draws nothing, and 99 is cut to
  // ST_MOBILE_MAX_FACES.
  int faces = std::clamp(human.face_count, 0, ST_MOBILE_MAX_FACES);
  for (const StickerPart& part : package.parts) {
    // FrameAt picks one image per part from the elapsed time, so every face shows the same frame,
    // bound once before the face loop.
    int image = FrameAt(part, elapsed_ms);
    const RgbaImage& picture = package.images[image];
    glBindTexture(GL_TEXTURE_2D, textures_[image]);
    for (int f = 0; f < faces; ++f) {
      PartQuad q;
      // Faces that PlacePart rejects, such as one with a NaN eye point, are skipped.
      if (!PlacePart(human.faces[f], part, picture.width, picture.height, &q)) continue;
      glUniform2f(program_->center, q.center[0], q.center[1]);
      glUniform2f(program_->axis_x, q.axis_x[0], q.axis_x[1]);
      glUniform2f(program_->axis_y, q.axis_y[0], q.axis_y[1]);
      quad_.Draw();
    }
  }
  glDisable(GL_BLEND);
}

// With program_ null, DrawParts returns early until Prepare builds the program again; DrainErrors
// leaves no GL error pending.
void StickerStep::ReleaseGl() {
  DeleteTextures();
  programs_.Release();
  program_ = nullptr;
  quad_.Release();
  gl::DrainErrors();
}

}  // namespace effects

using effects::StickerStep;

extern "C" st_result_t st_mobile_sticker_create(st_handle_t* handle) {
  return effects::CreateHandle<StickerStep>(handle);
}

extern "C" st_result_t st_mobile_sticker_change_package(st_handle_t handle, const char* zip_path,
                                                        int* package_id) {
  std::shared_ptr<StickerStep> sticker;
  st_result_t rc = effects::Lookup(handle, &sticker);
  if (rc != ST_OK) return rc;
  // Any non-null package_id is refused, but only after the handle has been checked.
  if (package_id) return ST_E_INVALIDARG;
  return sticker->ChangePackage(zip_path);
}

extern "C" st_result_t st_mobile_sticker_get_trigger_action(st_handle_t handle, uint64_t* action) {
  std::shared_ptr<StickerStep> sticker;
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
  // Rotation, mirroring and input events are not supported; any non-zero one is refused.
  if (rotate || front_rotate || need_mirror || input_event) {
    // The handle is checked first, as for the other calls.
    std::shared_ptr<StickerStep> sticker;
    st_result_t rc = effects::Lookup(handle, &sticker);
    return rc != ST_OK ? rc : ST_E_INVALIDARG;
  }
  // The shared runner handles the remaining checks on size, textures and output format, and draws
  // the step.
  return effects::RunOneStep(ST_MOBILE_STEP_STICKER, handle, src_texture, width, height, human,
                             dst_texture, output, output_format);
}

extern "C" st_result_t st_mobile_sticker_destroy(st_handle_t handle) {
  return effects::DestroyHandle<StickerStep>(handle);
}

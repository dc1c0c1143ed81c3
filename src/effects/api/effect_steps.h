// The three effects behind their handles, as steps of one chain (effect_chain.h). Each process
// call of st_mobile.h is the chain with one step; the pre-processor runs several in one call, so
// that the whole-frame work of beautify, the filter's lookup and the sticker's parts share one
// full-frame pass and one read-back.
#ifndef QORU_EFFECTS_API_EFFECT_STEPS_H_
#define QORU_EFFECTS_API_EFFECT_STEPS_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/api/handles.h"
#include "effects/beautify/beautifier.h"
#include "effects/filter/filter_model.h"
#include "effects/filter/lut_pass.h"
#include "effects/gl/gl_util.h"
#include "effects/gl/program.h"
#include "effects/sticker/sticker_package.h"

namespace effects {

// What the steps share: the lock of their GL side and the name their failures are logged under.
class EffectStep : public HandleObject {
 public:
  EffectStep(HandleKind kind, const char* process_name)
      : HandleObject(kind), process_name_(process_name) {}

  // Serialises the GL side (process calls, destroy) of one handle.
  std::mutex& gl_mutex() { return gl_mutex_; }
  // The C call whose failures are reported under this name.
  const char* process_name() const { return process_name_; }
  // GL thread, before any drawing of a frame: takes what the parameter thread set since the last
  // frame and makes the GL side ready. False with the reason when the step cannot run.
  virtual bool Prepare(std::string* err) = 0;
  // Deletes the GL objects (the context that made them is current).
  virtual void ReleaseGl() = 0;
  // The framebuffer the chain draws the end picture with when this step is its last.
  gl::RenderTarget& target() { return target_; }
  // Logs why the step failed on this frame, once for a run of frames failing the same way (a
  // broken shader fails every frame); Succeeded ends the run.
  void ReportFailure(const std::string& err) {
    if (err == last_failure_) return;
    last_failure_ = err;
    LogError(process_name_, err);
  }
  void Succeeded() { last_failure_.clear(); }

 private:
  std::mutex gl_mutex_;
  gl::RenderTarget target_;
  std::string last_failure_;  // GL side
  const char* process_name_;
};

class BeautifyStep : public EffectStep {
 public:
  static constexpr HandleKind kKind = HandleKind::kBeautify;
  BeautifyStep() : EffectStep(kKind, "st_mobile_beautify_process_and_output_texture") {}

  // Parameter thread (under mutex()).
  BeautifyParams params;

  bool Prepare(std::string* err) override;
  void ReleaseGl() override { beautifier.Release(); }

  // GL side.
  BeautifyParams frame_params;  // the copy Prepare took for this frame
  Beautifier beautifier;
};

class FilterStep : public EffectStep {
 public:
  static constexpr HandleKind kKind = HandleKind::kFilter;
  FilterStep() : EffectStep(kKind, "st_mobile_gl_filter_process_texture_and_output_buffer") {}

  // Caller's thread: the parsed style waits here for the next process call.
  st_result_t SetStyle(const char* path);

  bool Prepare(std::string* err) override;
  void ReleaseGl() override;
  // The active table (null lut: no style, the filter copies).
  LutStage Stage() const { return {active_.get(), lut_texture_}; }
  // Draws `src` graded by the active table over the bound target.
  bool Draw(GLuint src, std::string* err);

 private:
  struct Program {
    GLuint id = 0;
    GLint rect = -1;
    LutUniforms lut;
  };

  PendingValue<ColorLut> pending_;
  std::shared_ptr<const ColorLut> active_;
  GLuint lut_texture_ = 0;
  gl::ProgramCache<int, Program> programs_;  // one program
  gl::Quad quad_;
};

class StickerStep : public EffectStep {
 public:
  static constexpr HandleKind kKind = HandleKind::kSticker;
  StickerStep() : EffectStep(kKind, "st_mobile_sticker_process_and_output_texture") {}

  st_result_t ChangePackage(const char* path);
  uint64_t Trigger();

  bool Prepare(std::string* err) override;
  void ReleaseGl() override;
  // Draws the active package's parts on every face of `human` over the bound target.
  void DrawParts(const st_mobile_human_action_t& human, int width, int height);

 private:
  struct Program {
    GLuint id = 0;
    GLint center = -1, axis_x = -1, axis_y = -1, frame_size = -1;
  };
  void DeleteTextures();

  PendingValue<StickerPackage> pending_;
  std::shared_ptr<const StickerPackage> active_;
  std::vector<GLuint> textures_;  // one per image of active_
  std::chrono::steady_clock::time_point activated_;
  gl::ProgramCache<int, Program> programs_;  // one program
  const Program* program_ = nullptr;
  gl::Quad quad_;
};

}  // namespace effects

#endif  // QORU_EFFECTS_API_EFFECT_STEPS_H_

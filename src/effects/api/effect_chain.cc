#include "effects/api/effect_chain.h"

#include "effects/api/background_step.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace effects {
namespace {

constexpr int kStepTypes = 4;

// The steps' places in the chain's order: the background first, then the types by number.
enum Slot { kBackgroundSlot, kBeautifySlot, kFilterSlot, kStickerSlot };
int SlotOf(int type) {
  switch (type) {
    case ST_MOBILE_STEP_BACKGROUND:
      return kBackgroundSlot;
    case ST_MOBILE_STEP_BEAUTIFY:
      return kBeautifySlot;
    case ST_MOBILE_STEP_FILTER:
      return kFilterSlot;
    case ST_MOBILE_STEP_STICKER:
      return kStickerSlot;
  }
  return -1;
}

template <typename T>
st_result_t LookupAs(st_handle_t handle, std::shared_ptr<EffectStep>* out) {
  std::shared_ptr<T> step;
  st_result_t rc = Lookup(handle, &step);
  *out = step;
  return rc;
}

st_result_t LookupStep(int slot, st_handle_t handle, std::shared_ptr<EffectStep>* out) {
  switch (slot) {
    case kBackgroundSlot:
      return LookupAs<BackgroundStep>(handle, out);
    case kBeautifySlot:
      return LookupAs<BeautifyStep>(handle, out);
    case kFilterSlot:
      return LookupAs<FilterStep>(handle, out);
    case kStickerSlot:
      return LookupAs<StickerStep>(handle, out);
  }
  return ST_E_INVALIDARG;
}

// The steps of one call by slot, with where their results go.
struct Steps {
  std::shared_ptr<EffectStep> step[kStepTypes];
  st_result_t* result[kStepTypes] = {};
  bool live[kStepTypes] = {};

  void Fail(int slot, st_result_t rc, const std::string& err) {
    *result[slot] = rc;
    live[slot] = false;
    step[slot]->ReportFailure(err);
  }
  BackgroundStep* background() const {
    return static_cast<BackgroundStep*>(step[kBackgroundSlot].get());
  }
  BeautifyStep* beautify() const { return static_cast<BeautifyStep*>(step[kBeautifySlot].get()); }
  FilterStep* filter() const { return static_cast<FilterStep*>(step[kFilterSlot].get()); }
  StickerStep* sticker() const { return static_cast<StickerStep*>(step[kStickerSlot].get()); }
};

// Draws the steps that are live into `dst` and reads it back. `target` belongs to one of them.
st_result_t Draw(Steps* s, gl::RenderTarget* target, GLuint src, int width, int height,
                 const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                 std::string* err) {
  LutStage lut;
  if (s->live[kFilterSlot]) lut = s->filter()->Stage();
  bool drawn = false;
  const FlatTiles* flat = nullptr;  // what the background step knows of its picture
  if (s->live[kBackgroundSlot]) {
    // Its picture goes straight into dst when no step after it draws the whole frame again,
    // else into a texture of its own that those steps take as their source.
    std::string why;
    const bool more = s->live[kBeautifySlot] || lut.lut;
    GLuint into = dst;
    if ((!more || s->background()->Scratch(width, height, &into, &why)) &&
        s->background()->Draw(src, width, height, into, &why)) {
      if (more) {
        src = into;
        flat = &s->background()->flat();
      } else {
        drawn = true;
      }
    } else {
      s->background()->target().End();
      s->Fail(kBackgroundSlot, ST_E_GL, why);
    }
  }
  if (s->live[kBeautifySlot]) {
    std::string why;
    BeautifyStep* b = s->beautify();
    if (b->beautifier.Process(b->frame_params, src, width, height, human, dst,
                              lut.lut ? &lut : nullptr, &why, flat)) {
      drawn = true;
      lut.lut = nullptr;  // applied
    } else {
      s->Fail(kBeautifySlot, ST_E_GL, why);
    }
  }
  if (!drawn && lut.lut) {
    std::string why;
    if (target->Begin(dst, width, height, &why) && s->filter()->Draw(src, &why)) {
      drawn = true;
    } else {
      s->Fail(kFilterSlot, ST_E_GL, why);
    }
    target->End();
  }
  // Nothing drew the picture (only the sticker, a filter without a style, or failed steps): the
  // driver's copy of the source, far cheaper than a drawing pass.
  if (!drawn && !gl::CopyFrame(target, src, dst, width, height, err)) return ST_E_GL;
  if (!target->Begin(dst, width, height, err)) return ST_E_GL;
  if (s->live[kStickerSlot] && human && human->face_count > 0) {
    s->sticker()->DrawParts(*human, width, height);
  }
  return gl::FinishFrame(target, width, height, output, err);
}

}  // namespace

st_result_t RunChain(st_mobile_chain_step_t* steps, int count, GLuint src, int width, int height,
                     const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                     int output_format) {
  if (!steps || count < 1 || count > kStepTypes) return ST_E_INVALIDARG;
  auto all = [&](st_result_t rc) {
    for (int i = 0; i < count; ++i) steps[i].result = rc;
    return rc;
  };
  Steps s;
  int previous = -1;
  for (int i = 0; i < count; ++i) {
    int slot = SlotOf(steps[i].type);
    // Each type once, in the chain's order.
    if (slot <= previous) return all(ST_E_INVALIDARG);
    previous = slot;
    s.result[slot] = &steps[i].result;
  }
  st_result_t rc = gl::CheckFrameArgs(src, dst, width, height, output, output_format);
  if (rc != ST_OK) return all(rc);
  // A step whose handle is not a live one of its kind fails alone and is left out, as a step
  // that fails to draw is: the others still make the frame.
  for (int i = 0; i < count; ++i) {
    int slot = SlotOf(steps[i].type);
    st_result_t looked_up = LookupStep(slot, steps[i].handle, &s.step[slot]);
    if (looked_up != ST_OK) {
      s.step[slot].reset();
      steps[i].result = looked_up;
    }
  }
  if (s.step[kBeautifySlot] && human &&
      (human->face_count < 0 || human->face_count > ST_MOBILE_MAX_FACES)) {
    return all(ST_E_INVALIDARG);
  }

  gl::StateGuard guard;
  std::vector<std::unique_lock<std::mutex>> locks;
  EffectStep* owner = nullptr;  // the last step: its framebuffer draws the end picture
  for (int slot = 0; slot < kStepTypes; ++slot) {
    if (!s.step[slot]) continue;
    locks.emplace_back(s.step[slot]->gl_mutex());
    owner = s.step[slot].get();
    *s.result[slot] = ST_OK;
    s.live[slot] = true;
    std::string err;
    if (!s.step[slot]->Prepare(&err)) s.Fail(slot, ST_E_GL, err);
  }
  bool any = false;
  for (bool live : s.live) any = any || live;
  if (!any) {
    gl::DrainErrors();
    return steps[count - 1].result;
  }
  std::string err;
  rc = Draw(&s, &owner->target(), src, width, height, human, dst, output, &err);
  if (rc != ST_OK) {
    gl::DrainErrors();
    owner->target().End();
    owner->ReportFailure(err);
    for (int slot = 0; slot < kStepTypes; ++slot) {
      if (s.live[slot]) *s.result[slot] = rc;
    }
    return rc;
  }
  for (int slot = 0; slot < kStepTypes; ++slot) {
    if (s.live[slot]) s.step[slot]->Succeeded();
  }
  return rc;
}

st_result_t RunOneStep(int type, st_handle_t handle, GLuint src, int width, int height,
                       const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                       int output_format) {
  st_mobile_chain_step_t step = {type, handle, ST_E_FAIL};
  st_result_t rc = GuardedChain(&step, 1, src, width, height, human, dst, output, output_format);
  return rc != ST_OK ? rc : step.result;
}

st_result_t GuardedChain(st_mobile_chain_step_t* steps, int count, GLuint src, int width,
                         int height, const st_mobile_human_action_t* human, GLuint dst,
                         unsigned char* output, int output_format) {
  // No exception crosses the C interface: an allocation that fails mid-frame fails the frame
  // (the state guard and the locks are undone on the way out).
  try {
    return RunChain(steps, count, src, width, height, human, dst, output, output_format);
  } catch (...) {
    gl::DrainErrors();
    if (steps && count > 0 && count <= kStepTypes) {
      for (int i = 0; i < count; ++i) steps[i].result = ST_E_OUTOFMEMORY;
    }
    return ST_E_OUTOFMEMORY;
  }
}

}  // namespace effects

extern "C" st_result_t st_mobile_chain_process(st_mobile_chain_step_t* steps, int step_count,
                                               unsigned int src_texture, int width, int height,
                                               const st_mobile_human_action_t* human,
                                               unsigned int dst_texture, unsigned char* output,
                                               int output_format) {
  return effects::GuardedChain(steps, step_count, src_texture, width, height, human, dst_texture,
                               output, output_format);
}

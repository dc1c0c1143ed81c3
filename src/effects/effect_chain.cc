#include "effects/effect_chain.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace effects {
namespace {

constexpr int kStepTypes = 3;  // ST_MOBILE_STEP_BEAUTIFY .. ST_MOBILE_STEP_STICKER

st_result_t LookupStep(int type, st_handle_t handle, std::shared_ptr<EffectStep>* out) {
  switch (type) {
    case ST_MOBILE_STEP_BEAUTIFY: {
      std::shared_ptr<BeautifyStep> step;
      st_result_t rc = Lookup(handle, &step);
      *out = step;
      return rc;
    }
    case ST_MOBILE_STEP_FILTER: {
      std::shared_ptr<FilterStep> step;
      st_result_t rc = Lookup(handle, &step);
      *out = step;
      return rc;
    }
    case ST_MOBILE_STEP_STICKER: {
      std::shared_ptr<StickerStep> step;
      st_result_t rc = Lookup(handle, &step);
      *out = step;
      return rc;
    }
  }
  return ST_E_INVALIDARG;
}

// The steps of one call by type, with where their results go.
struct Steps {
  std::shared_ptr<EffectStep> step[kStepTypes];
  st_result_t* result[kStepTypes] = {};
  bool live[kStepTypes] = {};

  void Fail(int type, st_result_t rc, const std::string& err) {
    *result[type] = rc;
    live[type] = false;
    step[type]->ReportFailure(err);
  }
  BeautifyStep* beautify() const { return static_cast<BeautifyStep*>(step[0].get()); }
  FilterStep* filter() const { return static_cast<FilterStep*>(step[1].get()); }
  StickerStep* sticker() const { return static_cast<StickerStep*>(step[2].get()); }
};

// Draws the steps that are live into `dst` and reads it back. `target` belongs to one of them.
st_result_t Draw(Steps* s, gl::RenderTarget* target, GLuint src, int width, int height,
                 const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                 std::string* err) {
  LutStage lut;
  if (s->live[ST_MOBILE_STEP_FILTER]) lut = s->filter()->Stage();
  bool drawn = false;
  if (s->live[ST_MOBILE_STEP_BEAUTIFY]) {
    std::string why;
    BeautifyStep* b = s->beautify();
    if (b->beautifier.Process(b->frame_params, src, width, height, human, dst,
                              lut.lut ? &lut : nullptr, &why)) {
      drawn = true;
      lut.lut = nullptr;  // applied
    } else {
      s->Fail(ST_MOBILE_STEP_BEAUTIFY, ST_E_GL, why);
    }
  }
  if (!drawn && lut.lut) {
    std::string why;
    if (target->Begin(dst, width, height, &why) && s->filter()->Draw(src, &why)) {
      drawn = true;
    } else {
      s->Fail(ST_MOBILE_STEP_FILTER, ST_E_GL, why);
    }
    target->End();
  }
  // Nothing drew the picture (only the sticker, a filter without a style, or failed steps): the
  // driver's copy of the source, far cheaper than a drawing pass.
  if (!drawn && !gl::CopyFrame(target, src, dst, width, height, err)) return ST_E_GL;
  if (!target->Begin(dst, width, height, err)) return ST_E_GL;
  if (s->live[ST_MOBILE_STEP_STICKER] && human && human->face_count > 0) {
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
    int type = steps[i].type;
    // Each type once, in the chain's order.
    if (type <= previous || type >= kStepTypes) return all(ST_E_INVALIDARG);
    previous = type;
    s.result[type] = &steps[i].result;
  }
  st_result_t rc = gl::CheckFrameArgs(src, dst, width, height, output, output_format);
  if (rc != ST_OK) return all(rc);
  // A step whose handle is not a live one of its kind fails alone and is left out, as a step
  // that fails to draw is: the others still make the frame.
  for (int i = 0; i < count; ++i) {
    int type = steps[i].type;
    st_result_t looked_up = LookupStep(type, steps[i].handle, &s.step[type]);
    if (looked_up != ST_OK) {
      s.step[type].reset();
      steps[i].result = looked_up;
    }
  }
  if (s.step[ST_MOBILE_STEP_BEAUTIFY] && human &&
      (human->face_count < 0 || human->face_count > ST_MOBILE_MAX_FACES)) {
    return all(ST_E_INVALIDARG);
  }

  gl::StateGuard guard;
  std::vector<std::unique_lock<std::mutex>> locks;
  EffectStep* owner = nullptr;  // the last step: its framebuffer draws the end picture
  for (int type = 0; type < kStepTypes; ++type) {
    if (!s.step[type]) continue;
    locks.emplace_back(s.step[type]->gl_mutex());
    owner = s.step[type].get();
    *s.result[type] = ST_OK;
    s.live[type] = true;
    std::string err;
    if (!s.step[type]->Prepare(&err)) s.Fail(type, ST_E_GL, err);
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
    for (int type = 0; type < kStepTypes; ++type) {
      if (s.live[type]) *s.result[type] = rc;
    }
    return rc;
  }
  for (int type = 0; type < kStepTypes; ++type) {
    if (s.live[type]) s.step[type]->Succeeded();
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

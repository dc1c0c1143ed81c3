// One frame through several effects in one call. Each step works as if it ran alone on the
// previous step's picture; fused, they share the full-frame work: beautify's final pass ends
// with the filter's lookup, the sticker's parts are drawn straight onto that picture, and only
// the end is read back. A step that fails is logged and left out: the next step takes the
// picture from before it.
#ifndef QORU_EFFECTS_API_EFFECT_CHAIN_H_
#define QORU_EFFECTS_API_EFFECT_CHAIN_H_

#include "effects/api/effect_steps.h"
#include "effects/st_mobile.h"

namespace effects {

// st_mobile_chain_process: RunChain with every exception turned into ST_E_OUTOFMEMORY.
st_result_t GuardedChain(st_mobile_chain_step_t* steps, int count, GLuint src, int width,
                         int height, const st_mobile_human_action_t* human, GLuint dst,
                         unsigned char* output, int output_format);
st_result_t RunChain(st_mobile_chain_step_t* steps, int count, GLuint src, int width, int height,
                     const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                     int output_format);

// The chain with one step: the process calls of st_mobile.h. The result is the step's own.
st_result_t RunOneStep(int type, st_handle_t handle, GLuint src, int width, int height,
                       const st_mobile_human_action_t* human, GLuint dst, unsigned char* output,
                       int output_format);

// Unregisters a step's handle and deletes its GL side when a context is current (destroy comes
// from the GL thread, like the process calls; without a context the objects go with it).
template <typename T>
st_result_t DestroyHandle(st_handle_t handle) {
  std::shared_ptr<T> object;
  st_result_t rc = Unregister(handle, &object);
  if (rc != ST_OK) return rc;
  std::lock_guard<std::mutex> lock(object->gl_mutex());
  if (gl::HasCurrentContext()) {
    object->ReleaseGl();
    object->target().Release();
  }
  return ST_OK;
}

}  // namespace effects

#endif  // QORU_EFFECTS_API_EFFECT_CHAIN_H_

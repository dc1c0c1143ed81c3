// st_mobile_beautify_*: the C entry points of the beautify effect.
#include <memory>
#include <mutex>
#include <string>

#include "effects/api/effect_chain.h"
#include "effects/api/effect_steps.h"
#include "effects/st_mobile.h"

namespace effects {

// Copies params into frame_params while holding the same mutex that st_mobile_beautify_setparam
// takes, so the copy is never made halfway through a parameter write; it cannot fail and always
// returns true.
bool BeautifyStep::Prepare(std::string*) {
  std::lock_guard<std::mutex> lock(mutex());
  frame_params = params;
  return true;
}

}  // namespace effects

using effects::BeautifyStep;

extern "C" {

st_result_t st_mobile_beautify_create(st_handle_t* handle) {
  return effects::CreateHandle<BeautifyStep>(handle);
}

// The handle is looked up before anything else, so a bad handle returns Lookup's code. An id or
// value that SetBeautifyParam rejects gives ST_E_INVALIDARG, and the lock pairs with the copy in
// Prepare.
st_result_t st_mobile_beautify_setparam(st_handle_t handle, int param_id, float value) {
  std::shared_ptr<BeautifyStep> object;
  st_result_t rc = effects::Lookup(handle, &object);
  if (rc != ST_OK) return rc;
  std::lock_guard<std::mutex> lock(object->mutex());
  return effects::SetBeautifyParam(&object->params, param_id, value) ? ST_OK : ST_E_INVALIDARG;
}

// A null name gives 0 instead of being passed to BeautifyParamId.
int st_mobile_beautify_param_id(const char* name) {
  return name ? effects::BeautifyParamId(name) : 0;
}

st_result_t st_mobile_beautify_process_and_output_texture(
    st_handle_t handle, unsigned int src_texture, int width, int height, int rotate,
    const st_mobile_human_action_t* human, unsigned int dst_texture, unsigned char* output,
    int output_format, st_mobile_human_action_t* human_out) {
  // Rotation and a human_out are not supported: such a call draws nothing and returns
  // ST_E_INVALIDARG, or the lookup's own error when the handle is bad.
  if (rotate != 0 || human_out) {
    // The handle is checked first, as for the other calls.
    std::shared_ptr<BeautifyStep> object;
    st_result_t rc = effects::Lookup(handle, &object);
    return rc != ST_OK ? rc : ST_E_INVALIDARG;
  }
  return effects::RunOneStep(ST_MOBILE_STEP_BEAUTIFY, handle, src_texture, width, height, human,
                             dst_texture, output, output_format);
}

st_result_t st_mobile_beautify_destroy(st_handle_t handle) {
  return effects::DestroyHandle<BeautifyStep>(handle);
}

}  // extern "C"

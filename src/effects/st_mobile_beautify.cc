// st_mobile_beautify_*: the C entry points of the beautify effect.
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "effects/beautifier.h"
#include "effects/gl_util.h"
#include "effects/handles.h"
#include "effects/st_mobile.h"

namespace effects {
namespace {

class BeautifyHandle : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kBeautify;
  BeautifyHandle() : HandleObject(kKind) {}

  // Guarded by mutex(): written by setparam on the engine's pipe thread, copied at the start of
  // every process call.
  BeautifyParams params;
  // Serialises process calls with each other and with destroy (GL objects).
  std::mutex gl_mutex;
  Beautifier beautifier;
};

}  // namespace
}  // namespace effects

using effects::BeautifyHandle;

extern "C" {

st_result_t st_mobile_beautify_create(st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  std::shared_ptr<BeautifyHandle> object(new (std::nothrow) BeautifyHandle);
  if (!object) return ST_E_OUTOFMEMORY;
  *handle = effects::RegisterHandle(object);
  return *handle ? ST_OK : ST_E_OUTOFMEMORY;
}

st_result_t st_mobile_beautify_setparam(st_handle_t handle, int param_id, float value) {
  std::shared_ptr<BeautifyHandle> object;
  st_result_t rc = effects::Lookup(handle, &object);
  if (rc != ST_OK) return rc;
  std::lock_guard<std::mutex> lock(object->mutex());
  return effects::SetBeautifyParam(&object->params, param_id, value) ? ST_OK : ST_E_INVALIDARG;
}

st_result_t st_mobile_beautify_process_and_output_texture(
    st_handle_t handle, unsigned int src_texture, int width, int height, int rotate,
    const st_mobile_human_action_t* human, unsigned int dst_texture, unsigned char* output,
    int output_format, st_mobile_human_action_t* human_out) {
  std::shared_ptr<BeautifyHandle> object;
  st_result_t rc = effects::Lookup(handle, &object);
  if (rc != ST_OK) return rc;
  if (rotate != 0 || human_out) return ST_E_INVALIDARG;
  if (human && (human->face_count < 0 || human->face_count > ST_MOBILE_MAX_FACES)) {
    return ST_E_INVALIDARG;
  }
  rc = effects::gl::CheckFrameArgs(src_texture, dst_texture, width, height, output, output_format);
  if (rc != ST_OK) return rc;

  effects::BeautifyParams params;
  {
    std::lock_guard<std::mutex> lock(object->mutex());
    params = object->params;
  }
  std::lock_guard<std::mutex> lock(object->gl_mutex);
  std::string err;
  if (!object->beautifier.Process(params, src_texture, width, height, human, dst_texture, output,
                                  &err)) {
    return ST_E_GL;
  }
  return ST_OK;
}

st_result_t st_mobile_beautify_destroy(st_handle_t handle) {
  std::shared_ptr<BeautifyHandle> object;
  st_result_t rc = effects::Unregister(handle, &object);
  if (rc != ST_OK) return rc;
  std::lock_guard<std::mutex> lock(object->gl_mutex);
  // Without a context the GL objects cannot be deleted; they go with the context.
  if (effects::gl::HasCurrentContext()) object->beautifier.Release();
  return ST_OK;
}

}  // extern "C"

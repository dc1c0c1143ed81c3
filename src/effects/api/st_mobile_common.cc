// Library-wide calls.
#include <atomic>

#include "effects/nn/net_kernels.h"
#include "effects/st_mobile.h"

namespace effects {
// Read by code paths that would pick FMA/AVX kernels: the networks' kernels (at once) and OpenCV
// (at the next st_mobile_human_action_create). Our passes run on the GL driver.
std::atomic<bool> g_sse_only{false};
}  // namespace effects

extern "C" st_result_t st_mobile_set_sse_only(int sse_only) {
  effects::g_sse_only = sse_only != 0;
  effects::kernels::BaselineOnly(sse_only != 0);
  return ST_OK;
}

extern "C" const char* st_mobile_get_version(void) { return "qoru effects 1.0.0"; }

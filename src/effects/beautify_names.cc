/*
 * Maps a parameter name to its ST_BEAUTIFY_* id by scanning a fixed table of twelve names in
 * order.
 */
#include "effects/beautify_names.h"

#include "effects/st_mobile.h"

namespace effects {

int BeautifyParamId(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    int id;
  } kNames[] = {
      {"st_redden_strength", ST_BEAUTIFY_REDDEN_STRENGTH},
      {"st_smooth_mode", ST_BEAUTIFY_SMOOTH_MODE},
      {"st_smooth_strength", ST_BEAUTIFY_SMOOTH_STRENGTH},
      {"st_whiten_strength", ST_BEAUTIFY_WHITEN_STRENGTH},
      {"st_enlarge_eye_ratio", ST_BEAUTIFY_ENLARGE_EYE_RATIO},
      {"st_shrink_face_ratio", ST_BEAUTIFY_SHRINK_FACE_RATIO},
      {"st_shrink_jaw_ratio", ST_BEAUTIFY_SHRINK_JAW_RATIO},
      {"st_contrast_strength", ST_BEAUTIFY_CONTRAST_STRENGTH},
      {"st_saturation_strength", ST_BEAUTIFY_SATURATION_STRENGTH},
      {"st_narrow_face_strength", ST_BEAUTIFY_NARROW_FACE_STRENGTH},
      {"st_round_eye_ratio", ST_BEAUTIFY_ROUND_EYE_RATIO},
      {"st_sharpen_strength", ST_BEAUTIFY_SHARPEN_STRENGTH},
  };
  for (const auto& entry : kNames) {
    // A byte-for-byte comparison of string_views, so no trimming or case folding is done.
    if (entry.name == name) return entry.id;
  }
  // 0 is what callers get for an unknown name.
  return 0;
}

}  // namespace effects

// Every beautify setting, described once: its name in VppConfig.xml and the host's setparams
// commands, its ST_BEAUTIFY_* id, its default, its range, how far it reaches at 1.0 and where it
// acts. The names, the parameter parsing, the shader uniforms and the tests' loops are all made
// from this table; adding a setting means a row here and its code in beautifier_shaders.cc.
#ifndef QORU_EFFECTS_BEAUTIFY_SETTINGS_H_
#define QORU_EFFECTS_BEAUTIFY_SETTINGS_H_

#include <iterator>
#include <string_view>

#include "effects/st_mobile.h"

namespace effects {

// Where a setting acts, which decides the programs that read its uniform.
enum class BeautifyStage {
  kMode,     // read on the CPU (it picks a variant); no uniform
  kSkin,     // face pass, weighted by the skin mask (programs with the skin switch)
  kShape,    // face pass: the coordinate warp
  kTone,     // every final pass, over the whole frame
  kSharpen,  // final passes of programs with the sharpen switch
};

struct BeautifySetting {
  std::string_view name;  // "st_redden_strength"
  int id;                 // ST_BEAUTIFY_REDDEN_STRENGTH
  int default_percent;    // the shipped VppConfig.xml value, 0 to 100
  float min, max;         // setparam clamps into this range
  float gain;             // the uniform is value * gain: how far the setting reaches at 1.0
  BeautifyStage stage;
  const char* uniform;  // GLSL `uniform float` the passes read; null for kMode
};

// Gains tuned by eye on portraits: each setting alone is clearly visible at 1.0 without tearing
// the picture; the defaults sit well below.
inline constexpr BeautifySetting kBeautifySettings[] = {
    {"st_redden_strength", ST_BEAUTIFY_REDDEN_STRENGTH, 10, 0, 1, 1.0f, BeautifyStage::kSkin,
     "u_redden"},
    // 0.0: fast smoothing; any other value: the stronger mode.
    {"st_smooth_mode", ST_BEAUTIFY_SMOOTH_MODE, 1, 0, 1, 1.0f, BeautifyStage::kMode, nullptr},
    {"st_smooth_strength", ST_BEAUTIFY_SMOOTH_STRENGTH, 50, 0, 1, 1.0f, BeautifyStage::kSkin,
     "u_smooth"},
    {"st_whiten_strength", ST_BEAUTIFY_WHITEN_STRENGTH, 30, 0, 1, 1.0f, BeautifyStage::kSkin,
     "u_whiten"},
    // 1 / (1 - x) magnification at the eye centre.
    {"st_enlarge_eye_ratio", ST_BEAUTIFY_ENLARGE_EYE_RATIO, 10, 0, 1, 0.22f, BeautifyStage::kShape,
     "u_enlarge_eye"},
    // Cheek shift in eye distances.
    {"st_shrink_face_ratio", ST_BEAUTIFY_SHRINK_FACE_RATIO, 10, 0, 1, 0.10f, BeautifyStage::kShape,
     "u_shrink_face"},
    // Chin lift in mouth distances.
    {"st_shrink_jaw_ratio", ST_BEAUTIFY_SHRINK_JAW_RATIO, 5, 0, 1, 0.12f, BeautifyStage::kShape,
     "u_shrink_jaw"},
    // S-curve depth: slope 1 + depth / 2 at mid grey.
    {"st_contrast_strength", ST_BEAUTIFY_CONTRAST_STRENGTH, 5, 0, 1, 1.0f, BeautifyStage::kTone,
     "u_contrast"},
    // Chroma x (1 + value).
    {"st_saturation_strength", ST_BEAUTIFY_SATURATION_STRENGTH, 10, 0, 1, 0.6f,
     BeautifyStage::kTone, "u_saturation"},
    {"st_narrow_face_strength", ST_BEAUTIFY_NARROW_FACE_STRENGTH, 5, 0, 1, 0.35f,
     BeautifyStage::kShape, "u_narrow_face"},
    {"st_round_eye_ratio", ST_BEAUTIFY_ROUND_EYE_RATIO, 5, 0, 1, 0.22f, BeautifyStage::kShape,
     "u_round_eye"},
    // Detail added back (luminance, bounded).
    {"st_sharpen_strength", ST_BEAUTIFY_SHARPEN_STRENGTH, 20, 0, 1, 1.3f, BeautifyStage::kSharpen,
     "u_sharpen"},
};

inline constexpr int kBeautifySettingCount = static_cast<int>(std::size(kBeautifySettings));

// The row of `id` or of `name` (matched exactly, letter case included), or -1.
int BeautifySettingIndex(int id);
int BeautifySettingIndex(std::string_view name);

// The ST_BEAUTIFY_* id of `name`, or 0 when no setting has that name.
int BeautifyParamId(std::string_view name);

// The settings' values, each inside its row's range, in table order.
struct BeautifyParams {
  float values[kBeautifySettingCount] = {};

  // The value of setting `id` (0 for an unknown id).
  float Get(int id) const {
    int i = BeautifySettingIndex(id);
    return i < 0 ? 0.0f : values[i];
  }
  // True when any setting of `stage` is above 0.
  bool Any(BeautifyStage stage) const {
    for (int i = 0; i < kBeautifySettingCount; ++i) {
      if (kBeautifySettings[i].stage == stage && values[i] > 0) return true;
    }
    return false;
  }
  bool AnySkin() const { return Any(BeautifyStage::kSkin); }
  bool AnyShape() const { return Any(BeautifyStage::kShape); }
  bool Sharpen() const { return Any(BeautifyStage::kSharpen); }
  // Anything drawn over the whole frame.
  bool AnyTone() const { return Any(BeautifyStage::kTone) || Sharpen(); }
};

// Sets parameter `id` (ST_BEAUTIFY_*) to `value` clamped into its range. False, leaving *params
// as it was, for an unknown id or a value that is not a finite number.
bool SetBeautifyParam(BeautifyParams* params, int id, float value);

}  // namespace effects

#endif  // QORU_EFFECTS_BEAUTIFY_SETTINGS_H_

/*
 * Linear lookups into kBeautifySettings by id or by name, and storing a setting's value clamped
 * into its row's range.
 */
#include "effects/beautify/beautify_settings.h"

#include <algorithm>
#include <cmath>

namespace effects {

int BeautifySettingIndex(int id) {
  for (int i = 0; i < kBeautifySettingCount; ++i) {
    if (kBeautifySettings[i].id == id) return i;
  }
  return -1;
}

int BeautifySettingIndex(std::string_view name) {
  for (int i = 0; i < kBeautifySettingCount; ++i) {
    if (kBeautifySettings[i].name == name) return i;
  }
  return -1;
}

int BeautifyParamId(std::string_view name) {
  int i = BeautifySettingIndex(name);
  return i < 0 ? 0 : kBeautifySettings[i].id;
}

bool SetBeautifyParam(BeautifyParams* params, int id, float value) {
  int i = BeautifySettingIndex(id);
  // NaN and infinities are refused before clamping; an in-range id with 1.7 on a 0 to 1 row stores
  // 1.
  if (i < 0 || !std::isfinite(value)) return false;
  params->values[i] = std::clamp(value, kBeautifySettings[i].min, kBeautifySettings[i].max);
  return true;
}

}  // namespace effects

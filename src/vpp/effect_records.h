// The records the engine keeps of the effect configuration file: fixed-size, zero-terminated
// text fields, as the file's readers and writers exchange them.
#ifndef QORU_VPP_EFFECT_RECORDS_H_
#define QORU_VPP_EFFECT_RECORDS_H_

#include <cstdint>

namespace qoru {

// Size of every name and file field, terminator included: names of up to 127 bytes fit.
constexpr int kRecordTextSize = 128;

struct BeautifyParamRecord {
  char name[kRecordTextSize] = {};
  int32_t value = 0;
};

struct FilterRecord {
  char name[kRecordTextSize] = {};  // display name
  char file[kRecordTextSize] = {};  // model file name in vppres/filters
  bool selected = false;
};

struct StickerRecord {
  char name[kRecordTextSize] = {};
  char file[kRecordTextSize] = {};  // package file name in vppres/stickers
  int32_t id = 0;
  bool selected = false;
};

// Effect type numbers of the host's commands and of the JSON parameters.
enum EffectType {
  kEffectBeautify = 0,
  kEffectFilter = 1,
  kEffectSticker = 2,
  kEffectBackground = 3,  // an extension of the protocol: blur or replace the background
};

}  // namespace qoru

#endif  // QORU_VPP_EFFECT_RECORDS_H_

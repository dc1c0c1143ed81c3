// The effect configuration file vppres/VppConfig.xml: read once at start-up, written back by the
// host's parameter commands so that the next run starts with them.
//
// Layout under the root element (its name is free):
//   <st_beautify Enabled=.. Modified=..><Item Name="st_smooth_strength">60</Item>...</st_beautify>
//   <st_filter><Item Name="Warm" File="warm.model" Selected="Yes"/>...</st_filter>
//   <st_sticker><Item ID="1" Name="Crown" File="crown.zip"/>...</st_sticker>
//   <st_background Enabled=.. Mode="blur|image" Strength="0..100">
//     <Item Name="Study" File="study.png" Selected="Yes"/>...</st_background>
//   <SaveFrame>1|0|true|false</SaveFrame> <SaveCount>N</SaveCount>
#ifndef QORU_VPP_VPP_CONFIG_H_
#define QORU_VPP_VPP_CONFIG_H_

#include <tinyxml2.h>

#include <string>
#include <vector>

#include "vpp/effect_records.h"

namespace qoru {

class VppConfig {
 public:
  // `app_dir` ends with '/'. Loads the file at once.
  explicit VppConfig(const std::string& app_dir);

  // (Re)loads the file (a regular file only). On failure prints "Error occurred when load
  // [path][error]" to standard output, logs it with the reason (once per run of the same
  // failure) and returns false; `loaded()` keeps telling whether any load succeeded.
  bool Load();

  const std::string& path() const { return path_; }
  bool loaded() const { return loaded_; }

  // Readers of the document as last loaded. Invalid Items are skipped (see the .cc).
  void ReadBeautifyParams(std::vector<BeautifyParamRecord>* out) const;
  void ReadFilters(std::vector<FilterRecord>* out) const;
  void ReadStickers(std::vector<StickerRecord>* out) const;
  // The background pictures (File in vppres/backgrounds) and the mode ("blur" when missing or
  // unknown) and blur strength (70 when missing, clamped to 0..100).
  void ReadBackgrounds(std::vector<FilterRecord>* out) const;
  void ReadBackgroundMode(std::string* mode, int* strength) const;
  // SaveFrame and, when it is on, SaveCount (0 when the element is missing, 100 when empty).
  void ReadSaveFrame(bool* save_frame, int* save_count) const;

  // Writers: reload from disk, change, save indented (a temporary file, flushed to disk, renamed
  // over the file; a failed save is logged and leaves the file as it was). False when the file
  // cannot be reloaded, has no root or no such element, or cannot be saved.
  bool WriteBeautifyValues(const std::vector<BeautifyParamRecord>& values);
  bool WriteFilterSelection(const std::string& name);
  bool WriteStickerSelection(int id);
  // The background's mode, strength and picture (`name` empty: the selection is left as it is).
  // The <st_background> section is made when the file has none.
  bool WriteBackground(const std::string& mode, int strength, const std::string& name);
  // `element`: "st_beautify", "st_filter", "st_sticker" or "st_background" (the last is made
  // when missing).
  bool WriteEnabled(const char* element, bool enabled);

 private:
  // The root's child `name`, or null.
  const tinyxml2::XMLElement* ListElement(const char* name) const;
  tinyxml2::XMLElement* ListElement(const char* name);
  // <st_background>, made (before <SaveFrame>, or at the end) when missing.
  tinyxml2::XMLElement* BackgroundElement();
  bool Save();

  std::string path_;
  bool loaded_ = false;
  int last_load_error_ = tinyxml2::XML_SUCCESS;  // one log line per run of load failures
  tinyxml2::XMLDocument doc_;
};

// The leading-integer rule of the file's values: optional blanks and sign, then digits; text
// without digits gives 0; values beyond the int range are clamped.
int LeadingInt(const char* text);

}  // namespace qoru

#endif  // QORU_VPP_VPP_CONFIG_H_

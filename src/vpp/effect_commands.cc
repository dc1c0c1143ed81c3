// The host's parameter commands (pipe thread): switching effects, beautify strengths, the filter,
// the sticker and the background, each written back into the configuration file.
#include <easylogging++.h>
#include <json/json.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "effects/st_mobile_background.h"
#include "platform/file_info.h"
#include "vpp/host_text.h"
#include "vpp/vpp_base.h"
#include "vpp/vpp_config.h"

namespace qoru {

namespace {

const char* const kElements[] = {"st_beautify", "st_filter", "st_sticker", "st_background"};

// A JSON number that is a whole int (40 or 40.0); text, booleans, fractions and values beyond
// the int range are not. JsonCpp's asInt() would throw on the latter.
bool WholeInt(const Json::Value& v, int* out) {
  if (v.isInt()) {
    *out = v.asInt();
    return true;
  }
  if (v.isDouble()) {
    double d = v.asDouble();
    if (std::trunc(d) == d && d >= INT_MIN && d <= INT_MAX) {
      *out = static_cast<int>(d);
      return true;
    }
  }
  return false;
}

// The integer part of any JSON number (40.5 gives 40), saturated to the int range; false for
// what is not a number (text, booleans, null, arrays, objects).
bool IntegerPart(const Json::Value& v, int* out) {
  if (v.isInt()) {
    *out = v.asInt();
    return true;
  }
  if (!v.isDouble()) return false;  // JsonCpp counts every number kind as a double
  double d = std::trunc(v.asDouble());
  if (std::isnan(d)) return false;
  *out = d <= INT_MIN ? INT_MIN : d >= INT_MAX ? INT_MAX : static_cast<int>(d);
  return true;
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

// Shortens an entry of the all-stickers list to `limit` bytes, ending it with "...]" and never
// cutting a UTF-8 character in two, so the log keeps every sticker readable.
std::string FitEntry(std::string entry, size_t limit) {
  if (entry.size() <= limit) return entry;
  size_t cut = limit - 4;
  while (cut > 0 && (static_cast<unsigned char>(entry[cut]) & 0xC0) == 0x80) --cut;
  entry.resize(cut);
  return entry + "...]";
}

}  // namespace

void VppBase::SetParams(int type, const std::string& json) {
  // Host text reaches the log only through LogSafe: a line break in it would start a line.
  LOG(INFO) << "Want to set params, tpye=" << type << ", params=" << LogSafe(json);
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  Json::Value root;
  std::string errors;
  bool ok = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(json.data(), json.data() + json.size(), &root, &errors);
  } catch (const std::exception& e) {
    // JsonCpp throws on nesting beyond its stack limit.
    ok = false;
    errors = e.what();
  }
  if (!ok || !errors.empty()) {
    LOG(ERROR) << "Failed to set params since wrong json format: " << LogSafe(json);
    return;
  }
  LOG(INFO) << "Set new params: " << LogSafe(json);
  ApplyParams(type, root);
}

void VppBase::ApplyParams(int type, const Json::Value& params) {
  if (!beautify_enabled_ && !filter_enabled_ && !sticker_enabled_ && !background_enabled_) return;
  // Values of the wrong kind reject the whole command, before anything changes.
  auto reject = [&](const Json::Value& v) {
    LOG(ERROR) << "Failed to set params since wrong json value, type=" << type << ": "
               << LogSafe(Compact(v));
  };
  if (!params.isObject()) {
    reject(params);
    return;
  }
  if (type == kEffectBeautify) {
    if (!params.isMember("beautify")) return;
    const Json::Value& members = params["beautify"];
    if (!members.isObject()) {
      reject(params);
      return;
    }
    // Every number counts by its integer part; a member that is not a number is refused alone
    // and the others still apply.
    std::vector<std::pair<std::string, int>> values;
    for (const std::string& name : members.getMemberNames()) {  // ascending byte order
      int value = 0;
      if (!IntegerPart(members[name], &value)) {
        LOG(ERROR) << "Failed to set beautify param since its value is not a number: "
                   << LogSafe(name) << "=" << LogSafe(Compact(members[name]));
        continue;
      }
      values.emplace_back(name, value);
    }
    std::vector<BeautifyParamRecord> applied;
    for (const auto& [name, value] : values) {
      if (!SetBeautifyParam(name, value) || name.size() >= kRecordTextSize) continue;
      BeautifyParamRecord r;
      memcpy(r.name, name.c_str(), name.size() + 1);
      r.value = value;  // as sent (its integer part), before clamping
      applied.push_back(r);
    }
    if (!applied.empty()) {
      std::lock_guard<std::mutex> lock(config_lock_);
      Config()->WriteBeautifyValues(applied);
    }
  } else if (type == kEffectFilter) {
    if (!params.isMember("filter")) return;
    const Json::Value& name = params["filter"];
    if (!name.isString()) {
      reject(params);
      return;
    }
    SetFilterStyle(name.asString());
  } else if (type == kEffectSticker) {
    if (!params.isMember("sticker")) return;
    int id = 0;
    if (!WholeInt(params["sticker"], &id)) {
      reject(params);
      return;
    }
    SetSticker(std::max(id, 0));
  } else if (type == kEffectBackground) {
    if (!params.isMember("background")) return;
    const Json::Value& members = params["background"];
    // Every member of the wrong kind refuses the whole command, before anything changes.
    int strength = 0;
    if (!members.isObject() ||
        (members.isMember("mode") &&
         (!members["mode"].isString() ||
          (members["mode"].asString() != "blur" && members["mode"].asString() != "image"))) ||
        (members.isMember("strength") && !IntegerPart(members["strength"], &strength)) ||
        (members.isMember("name") && !members["name"].isString())) {
      reject(params);
      return;
    }
    SetBackground(members);
  }
}

void VppBase::SetEnabled(int type, bool enabled) {
  LOG(INFO) << "SetEnabled, type:" << type << ", enabled =" << (enabled ? 1 : 0);
  std::atomic<bool>* flags[] = {&beautify_enabled_, &filter_enabled_, &sticker_enabled_,
                                &background_enabled_};
  if (type < 0 || type > 3) return;
  *flags[type] = enabled;
  // The background's model starts loading now, so that it is ready by the time frames need it.
  if (type == kEffectBackground && enabled) CheckBackground();
  std::lock_guard<std::mutex> lock(config_lock_);
  Config()->WriteEnabled(kElements[type], enabled);
}

bool VppBase::SetBeautifyParam(const std::string& name, int value) {
  if (!CheckBeautify()) return false;
  const int id = st_mobile_beautify_param_id(name.c_str());
  if (id == 0) return false;
  value = std::clamp(value, 0, 100);
  float strength = value / 100.0f;
  LOG(INFO) << "Set beautify param [" << id << ":" << strength << "]";
  st_handle_t handle = nullptr;
  {
    CritScope lock(&lock_);
    handle = beautify_handle_;
  }
  if (st_mobile_beautify_setparam(handle, id, strength) == ST_OK) return true;
  LOG(ERROR) << "Failed to set beautify param: " << LogSafe(name) << "=" << value;
  return false;
}

bool VppBase::SetFilterStyle(const std::string& name) {
  if (name.empty() || !CheckFilter()) return false;
  std::string file;
  bool found = false;
  {
    CritScope lock(&lock_);
    if (found_filter_models_.empty() || filters_.empty()) return false;
    for (const FilterRecord& f : filters_) {
      if (name == f.name) {  // exact: letter case counts
        file = f.file;
        found = true;
        break;
      }
    }
  }
  if (!found || file.empty()) {
    LOG(ERROR) << "Want to set filter [" << LogSafe(name) << "] but not found";
    return false;
  }
  std::string path = filters_folder_ + "/" + file;
  if (!platform::Exists(path)) {
    LOG(ERROR) << "Not found filter file: " << LogSafe(path);
    return false;
  }
  LOG(INFO) << "Want to set filter : " << LogSafe(name);
  // The file is read and checked here, on the command thread, not by the frame that follows;
  // the library keeps the look in force when it fails, and so does the configuration file.
  st_handle_t handle = nullptr;
  {
    CritScope lock(&lock_);
    handle = filter_handle_;
  }
  int rc = st_mobile_gl_filter_set_style(handle, path.c_str());
  if (rc != ST_OK) {
    LOG(ERROR) << "st_mobile_gl_filter_set_style return fail code:" << rc << " ("
               << st_mobile_result_text(rc) << ") for " << LogSafe(path)
               << "; the filter stays as it was";
    return false;
  }
  {
    CritScope lock(&lock_);
    current_filter_style_ = path;
  }
  LOG(INFO) << "Success set filter: " << LogSafe(path);
  std::lock_guard<std::mutex> lock(config_lock_);
  Config()->WriteFilterSelection(name);
  return true;
}

bool VppBase::SetSticker(int id) {
  std::vector<StickerRecord> fresh;
  {
    std::lock_guard<std::mutex> lock(config_lock_);
    Config()->Load();
    Config()->ReadStickers(&fresh);
  }
  {
    // CheckSticker walks the list under the same lock.
    CritScope lock(&lock_);
    stickers_ = std::move(fresh);
  }
  if (!CheckSticker()) return false;
  StickerRecord chosen;
  bool found = false;
  std::string all;
  st_handle_t handle = nullptr;
  {
    CritScope lock(&lock_);
    if (found_sticker_packages_.empty() || stickers_.empty()) return false;
    for (const StickerRecord& s : stickers_) {
      if (s.id == id) {
        chosen = s;
        found = true;
        break;
      }
      char entry[3 * kRecordTextSize];
      snprintf(entry, sizeof entry, "[%d=%s,%s]", s.id, s.name, s.file);
      all += FitEntry(entry, kRecordTextSize - 1);
    }
    handle = sticker_handle_;
  }
  if (!found || chosen.file[0] == '\0') {
    LOG(ERROR) << "Want to set sticker [" << id
               << "] but not found. All stickers: " << LogSafe(all);
    return false;
  }
  std::string path = stickers_folder_ + "/" + chosen.file;
  if (!platform::Exists(path)) {
    LOG(ERROR) << "Want to set sticker but not found: " << LogSafe(path);
    return false;
  }
  LOG(INFO) << "Want to set sticker[id=" << id << ", filename = " << LogSafe(chosen.file) << "]";
  int rc = st_mobile_sticker_change_package(handle, path.c_str(), nullptr);
  if (rc != ST_OK) {
    LOG(ERROR) << "st_mobile_sticker_change_package return fail code:" << rc << " ("
               << st_mobile_result_text(rc) << ") for " << LogSafe(path);
    return false;
  }
  LOG(INFO) << "Success set sticker " << LogSafe(path);
  uint64_t flags = detect_flags_;
  st_mobile_sticker_get_trigger_action(handle, &flags);
  detect_flags_ = flags;
  std::lock_guard<std::mutex> lock(config_lock_);
  Config()->WriteStickerSelection(id);
  return true;
}

bool VppBase::SetBackground(const Json::Value& members) {
  std::string name;
  std::string path;
  if (members.isMember("name")) {
    name = members["name"].asString();
    std::string file;
    {
      CritScope lock(&lock_);
      for (const FilterRecord& b : backgrounds_) {
        if (name == b.name) {  // exact: letter case counts
          file = b.file;
          break;
        }
      }
    }
    if (file.empty()) {
      LOG(ERROR) << "Want to set background [" << LogSafe(name) << "] but not found";
      return false;
    }
    path = app_dir_ + "vppres/backgrounds/" + file;
    if (!platform::Exists(path)) {
      LOG(ERROR) << "Not found background file: " << LogSafe(path);
      return false;
    }
  }
  if (!WaitForBackground()) return false;
  st_handle_t handle = nullptr;
  std::string mode;
  int strength = 0;
  {
    CritScope lock(&lock_);
    handle = background_handle_;
    mode = members.isMember("mode") ? members["mode"].asString() : background_mode_;
    strength = background_strength_;
  }
  if (members.isMember("strength")) {
    IntegerPart(members["strength"], &strength);
    strength = std::clamp(strength, 0, 100);
  }
  // The picture is read and checked here, on the command thread; a refused one leaves the
  // background as it was.
  if (!path.empty()) {
    LOG(INFO) << "Want to set background : " << LogSafe(name);
    int rc = st_mobile_background_set_image(handle, path.c_str());
    if (rc != ST_OK) {
      LOG(ERROR) << "st_mobile_background_set_image return fail code:" << rc << " ("
                 << st_mobile_result_text(rc) << ") for " << LogSafe(path)
                 << "; the background stays as it was";
      return false;
    }
  }
  st_mobile_background_set_blur_strength(handle, strength / 100.0f);
  st_mobile_background_set_mode(
      handle, mode == "image" ? ST_BACKGROUND_MODE_IMAGE : ST_BACKGROUND_MODE_BLUR);
  {
    CritScope lock(&lock_);
    background_mode_ = mode;
    background_strength_ = strength;
    if (!path.empty()) background_image_ = path;
  }
  LOG(INFO) << "Success set background: mode=" << mode << ", strength=" << strength
            << (path.empty() ? "" : ", image=" + LogSafe(path));
  std::lock_guard<std::mutex> lock(config_lock_);
  Config()->WriteBackground(mode, strength, name);
  return true;
}

}  // namespace qoru

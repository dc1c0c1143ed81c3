#include "platform/language_value.h"

#include <fstream>

#include "platform/xdg.h"

namespace platform {

std::string LanguageValuePath(const std::string& name) {
  return ConfigHome() + "/" + name + "/Language";
}

bool ReadLanguageValue(const std::string& name, std::string* value) {
  std::ifstream in(LanguageValuePath(name), std::ios::binary);
  if (!in) return false;
  // Read one byte more than the limit to tell "exactly at the limit" from "too long".
  char buf[kLanguageValueMax + 2];
  in.read(buf, sizeof(buf));
  if (in.bad()) return false;
  std::string text(buf, static_cast<size_t>(in.gcount()));
  size_t end = text.find_first_of(std::string("\n\0", 2));
  if (end == std::string::npos) {
    if (text.size() > kLanguageValueMax) return false;
    end = text.size();
  }
  text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.size() > kLanguageValueMax) return false;
  *value = text;
  return true;
}

}  // namespace platform

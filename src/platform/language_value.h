// The user's interface-language value: the file $XDG_CONFIG_HOME/<name>/Language stands in for
// the registry key HKCU\SOFTWARE\<name>\Language; its first line is the default value.
#ifndef QORU_PLATFORM_LANGUAGE_VALUE_H_
#define QORU_PLATFORM_LANGUAGE_VALUE_H_

#include <string>

namespace platform {

// The registry value was read into a 260-byte buffer with room for its terminator.
constexpr size_t kLanguageValueMax = 259;

// Path of the value file for the client NAME (an empty name gives $XDG_CONFIG_HOME//Language,
// the counterpart of the key "SOFTWARE\\Language").
std::string LanguageValuePath(const std::string& name);

// Reads the first line (without its line end; cut at a zero byte) into *value. False when the
// file is missing or unreadable, or when that line is longer than kLanguageValueMax bytes (a
// registry value too large for the buffer cannot be read either).
bool ReadLanguageValue(const std::string& name, std::string* value);

}  // namespace platform

#endif  // QORU_PLATFORM_LANGUAGE_VALUE_H_

// Letter case in ASCII only, for names the system compares without case (process names, URL
// schemes, archive names). Here, below everything that needs it: the platform layer itself and
// the text helpers of src/common (which offer the same functions as text::...).
#ifndef QORU_PLATFORM_ASCII_CASE_H_
#define QORU_PLATFORM_ASCII_CASE_H_

#include <string>
#include <string_view>

namespace platform {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

inline bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualsIgnoreCase(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace platform

#endif  // QORU_PLATFORM_ASCII_CASE_H_

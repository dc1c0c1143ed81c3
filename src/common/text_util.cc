#include "common/text_util.h"

namespace text {

namespace {
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if (!IsContinuation(c)) ++n;
  }
  // A string that starts with stray continuation bytes still has at least one character.
  if (n == 0 && !s.empty()) n = 1;
  return n;
}

std::string Utf8DropLast(std::string_view s, size_t n) {
  size_t end = s.size();
  while (n > 0 && end > 0) {
    --end;
    while (end > 0 && IsContinuation(s[end])) --end;
    --n;
  }
  return std::string(s.substr(0, end));
}

std::string Utf8Prefix(std::string_view s, size_t max) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsContinuation(s[i]) && n++ == max) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

}  // namespace text

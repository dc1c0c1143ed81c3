// Small text helpers for UTF-8 strings. Limits that the programs count "in characters" count
// Unicode code points; letters are compared and lower-cased in ASCII only.
#ifndef QORU_COMMON_TEXT_UTIL_H_
#define QORU_COMMON_TEXT_UTIL_H_

#include <string>
#include <string_view>

#include "platform/ascii_case.h"

namespace text {

// Number of code points (bytes that do not continue a sequence; malformed bytes count alone).
size_t Utf8Length(std::string_view s);

// s without its last n code points; empty when s has n or fewer.
std::string Utf8DropLast(std::string_view s, size_t n);

// The first `max` code points of s, never splitting a character.
std::string Utf8Prefix(std::string_view s, size_t max);

// Letter case in ASCII (platform/ascii_case.h, which the platform layer uses too).
using platform::AsciiLower;
using platform::ContainsIgnoreCase;
using platform::EqualsIgnoreCase;

}  // namespace text

#endif  // QORU_COMMON_TEXT_UTIL_H_

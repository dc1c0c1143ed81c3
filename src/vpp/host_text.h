// Small text helpers for what the host sends: numbers read the way the C library's atoi does, and
// log-safe copies of outside text.
#ifndef QORU_VPP_HOST_TEXT_H_
#define QORU_VPP_HOST_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qoru {

// Leading blanks, an optional sign, then decimal digits; 0 when there are none. Values beyond the
// 32-bit range saturate instead of wrapping.
int32_t LeadingInt(const char* text);

// The text with control bytes (below 0x20, and 0x7f) written as \xNN, so that a message from the
// host cannot start a line of its own in the log.
std::string LogSafe(std::string_view text);

}  // namespace qoru

#endif  // QORU_VPP_HOST_TEXT_H_

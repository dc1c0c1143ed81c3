// Log-safe copies of what the host sends.
#ifndef QORU_VPP_HOST_TEXT_H_
#define QORU_VPP_HOST_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace qoru {

// The text with control bytes (below 0x20, and 0x7f) written as \xNN, so that a message from the
// host cannot start a line of its own in the log.
std::string LogSafe(std::string_view text);

}  // namespace qoru

#endif  // QORU_VPP_HOST_TEXT_H_

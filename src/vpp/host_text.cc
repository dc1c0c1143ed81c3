/*
 * Copies text for the log, writing control bytes as \xNN so host text cannot break log lines.
 */
#include "vpp/host_text.h"

#include <cstdio>

namespace qoru {

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so bytes above 0x7f (as in UTF-8) are not negative and pass unchanged.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      // Four characters plus the terminator fit in buf: a newline becomes \x0a.
      snprintf(buf, sizeof(buf), "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qoru

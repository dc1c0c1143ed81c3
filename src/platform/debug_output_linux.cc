/*
 * Forwards debug text to syslog at user/info priority, skipping empty text.
 */
#include "platform/debug_output.h"

#include <syslog.h>

#include <string>

namespace platform {

void WriteDebugOutput(std::string_view text) {
  if (text.empty()) return;
  std::string s(text);
  // "%s" keeps any '%' in the text from being read as a format.
  syslog(LOG_USER | LOG_INFO, "%s", s.c_str());
}

}  // namespace platform

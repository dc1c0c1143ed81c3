// The system's debugger output (OutputDebugString's counterpart): the system log, syslog.
#ifndef QORU_PLATFORM_DEBUG_OUTPUT_H_
#define QORU_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

namespace platform {

// Sends one piece of text to the system log (facility user, priority info). Failures are silent,
// as debugger output is when nobody listens.
void WriteDebugOutput(std::string_view text);

}  // namespace platform

#endif  // QORU_PLATFORM_DEBUG_OUTPUT_H_

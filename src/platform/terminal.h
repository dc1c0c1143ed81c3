// Whether a standard stream is an interactive terminal (progress output only makes sense there).
#pragma once

namespace platform {

enum class StdStream { kOutput, kError };

bool IsTerminal(StdStream stream);

}  // namespace platform

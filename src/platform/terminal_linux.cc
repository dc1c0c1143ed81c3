/*
 * Maps the stream to descriptor 1 or 2 and asks isatty.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool IsTerminal(StdStream stream) {
  return isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace platform

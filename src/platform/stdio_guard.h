// Standard output and standard error that never block us.
//
// A program started by a client may get a pipe as its standard output that nobody reads: once
// the pipe is full, every write to it would block the writing thread for ever. The guard moves
// each of the two streams behind a pipe of our own whose writing end does not block, and a
// carrier thread per stream passes what arrives on to the original destination. A destination
// that does not read stalls only its carrier; when our pipe is full too, further output is
// dropped. The original descriptions are left as they are (their flags are shared with the
// client, which may write to them itself).
#ifndef QORU_PLATFORM_STDIO_GUARD_H_
#define QORU_PLATFORM_STDIO_GUARD_H_

#include <string>

namespace platform {

// Guards descriptors 1 and 2 (those that are open). Call it before anything is printed. False
// when a stream could not be guarded (it then stays as it was).
bool GuardStandardStreams(std::string* err);

// At the program's end: flushes the C streams, ends the guard's pipes and waits up to
// `timeout_ms` for the carriers to pass on what they hold. Later output goes to /dev/null.
void FinishStandardStreams(int timeout_ms);

}  // namespace platform

#endif  // QORU_PLATFORM_STDIO_GUARD_H_

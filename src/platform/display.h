// The display session of a program that shows windows: GTK is initialised here and nowhere else,
// once per process, so the message boxes and the skin engine's windows share one connection.
#ifndef QORU_PLATFORM_DISPLAY_H_
#define QORU_PLATFORM_DISPLAY_H_

namespace platform {

// Initialises GTK on the first call; true when it could open the display (decided once per
// process; later calls return the same answer).
bool DisplayReachable();

}  // namespace platform

#endif  // QORU_PLATFORM_DISPLAY_H_

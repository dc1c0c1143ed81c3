// The state of modifier keys at this moment, from the X11 keymap.
#ifndef QORU_PLATFORM_KEY_STATE_H_
#define QORU_PLATFORM_KEY_STATE_H_

namespace platform {

// True when a Ctrl key and an Alt key are both held down. False when no display can be reached.
bool CtrlAndAltHeld();

}  // namespace platform

#endif  // QORU_PLATFORM_KEY_STATE_H_

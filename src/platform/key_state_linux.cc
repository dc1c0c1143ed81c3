/*
 * Reports whether Ctrl and Alt are held by reading the X keymap once through an X11Session;
 * without a display the answer is false.
 */
#include "platform/key_state.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <initializer_list>

#include "platform/x11_session_linux.h"

namespace platform {
namespace {

// keys is XQueryKeymap's bitmap, one bit per keycode: keycode 37 is bit 5 of byte 4. A keysym
// without a keycode gives 0 and is skipped.
bool AnyHeld(Display* d, const char keys[32], std::initializer_list<KeySym> syms) {
  for (KeySym s : syms) {
    KeyCode code = XKeysymToKeycode(d, s);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

}  // namespace

bool CtrlAndAltHeld() {
  X11Session x;
  if (!x.ok()) return false;
  char keys[32] = {};
  XQueryKeymap(x.display(), keys);
  // Meta keys count as Alt.
  return AnyHeld(x.display(), keys, {XK_Control_L, XK_Control_R}) &&
         AnyHeld(x.display(), keys, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
}

}  // namespace platform

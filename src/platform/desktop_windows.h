// Top-level windows of the X11 desktop: which exist, which process and class they belong to,
// whether they are shown, and bringing one to the front.
//
// With a window manager the top-level windows are those of its `_NET_CLIENT_LIST`, followed by
// the hidden (unmapped) children of the root window, which the manager does not list; without one
// they are the children of the root window. A window's process is its `_NET_WM_PID`, its class
// the class part of `WM_CLASS`. Every call opens its own short connection to the display named
// by $DISPLAY and tolerates windows that vanish meanwhile.
#ifndef QORU_PLATFORM_DESKTOP_WINDOWS_H_
#define QORU_PLATFORM_DESKTOP_WINDOWS_H_

#include <string>
#include <vector>

namespace platform {

using WindowId = unsigned long;  // an X11 window; 0 is none

struct DesktopWindow {
  WindowId id = 0;
  int pid = -1;            // -1 when the window does not say
  std::string class_name;  // class part of WM_CLASS
  std::string instance_name;
  bool visible = false;    // mapped and viewable
  bool minimised = false;  // iconic
};

enum class WindowSearch {
  kFound,
  kNotFound,
  kNoDisplay,  // no display could be reached: nothing can be said about windows
};

// The top-level windows in enumeration order (the client list's order, or the root's stacking
// order from bottom to top). False when no display can be reached.
bool ListDesktopWindows(std::vector<DesktopWindow>* out);

// The first top-level window, in enumeration order, of process `pid`, shown or not.
WindowSearch FindWindowOfProcess(int pid, DesktopWindow* out);

// The first top-level window whose class is `class_name` (exact).
WindowSearch FindWindowByClass(const std::string& class_name, DesktopWindow* out);

// Restores the window when it is minimised, raises it and gives it the input focus: through the
// window manager (`_NET_ACTIVE_WINDOW`) when one runs, else directly.
bool ActivateWindow(WindowId window);

}  // namespace platform

#endif  // QORU_PLATFORM_DESKTOP_WINDOWS_H_

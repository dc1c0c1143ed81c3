/*
 * Opens the default display and installs a do-nothing error handler. The destructor syncs first,
 * so errors still queued meet that handler before the old one returns.
 */
#include "platform/x11_session_linux.h"

namespace platform {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Session::X11Session() {
  display_ = XOpenDisplay(nullptr);
  if (display_) previous_handler_ = XSetErrorHandler(IgnoreXError);
}

X11Session::~X11Session() {
  if (!display_) return;
  XSync(display_, False);
  XSetErrorHandler(previous_handler_);
  XCloseDisplay(display_);
}

}  // namespace platform

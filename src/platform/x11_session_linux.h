// Internal: a short connection to the X display with errors tolerated. Windows of other programs
// may vanish between two requests; Xlib's default handler would end the process on the resulting
// BadWindow. The previous handler is put back when the session ends, so a toolkit's own handler
// stays in charge of its own connection.
#ifndef QORU_PLATFORM_X11_SESSION_LINUX_H_
#define QORU_PLATFORM_X11_SESSION_LINUX_H_

#include <X11/Xlib.h>

namespace platform {

class X11Session {
 public:
  X11Session();
  ~X11Session();
  X11Session(const X11Session&) = delete;
  X11Session& operator=(const X11Session&) = delete;

  Display* display() const { return display_; }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_ = nullptr;
  int (*previous_handler_)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace platform

#endif  // QORU_PLATFORM_X11_SESSION_LINUX_H_

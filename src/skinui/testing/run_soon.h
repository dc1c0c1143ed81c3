// Test helper: runs a function from the GLib main loop once it is idle, as user input would
// arrive while a window's message loop runs.
#ifndef QORU_SKINUI_TESTING_RUN_SOON_H_
#define QORU_SKINUI_TESTING_RUN_SOON_H_

#include <glib.h>

#include <functional>
#include <utility>

namespace skinui::testing {

inline void RunSoon(std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace skinui::testing

#endif  // QORU_SKINUI_TESTING_RUN_SOON_H_

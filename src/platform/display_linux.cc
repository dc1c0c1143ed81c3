/*
 * Runs gtk_init_check once; the function-local static keeps its answer for later calls.
 */
#include "platform/display.h"

#include <gtk/gtk.h>

namespace platform {

bool DisplayReachable() {
  static const bool reachable = gtk_init_check(nullptr, nullptr);
  return reachable;
}

}  // namespace platform

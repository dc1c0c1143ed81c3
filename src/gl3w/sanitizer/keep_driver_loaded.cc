// Built only into sanitizer builds (./run asan) of the programs that end their GL context before
// they exit (qoru_vpp, the still tools, the effects and engine tests); see qoru_keep_gl_driver in
// cmake/qoru.cmake.
//
// Ending GLFW closes the X display, and Mesa then unloads its driver. LeakSanitizer, which looks
// at the end of the process, finds the few blocks the driver keeps for its life, can no longer
// name their module, and ends the program with a leak report instead of its exit code. Loading
// the driver once more here, marked never to be unloaded, keeps those blocks reachable from the
// driver's own data, as they are in any process that keeps its context.
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

namespace {

const bool kDriverKept = [] {
  std::string dir = QORU_DRI_DRIVER_DIR;
  // Mesa's own override of the folder, first entry.
  if (const char* path = getenv("LIBGL_DRIVERS_PATH"); path != nullptr && *path != '\0') {
    dir = std::string(path).substr(0, std::string(path).find(':'));
  }
  // Mesa's drivers are one library under several names; the software one is what Xvfb gets.
  return dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
}();

}  // namespace

// The loader on Linux: the GL library's glXGetProcAddressARB gives every entry point of the table.
#include <dlfcn.h>

#include "gl3w/gl3w.h"

union GL3WProcs gl3wProcs;

namespace {

typedef void* (*GetProcAddressFn)(const unsigned char*);

const char* const kNames[GL3W_FUNCTION_COUNT] = {
#define QORU_GL_NAME(U, N) "gl" #N,
    QORU_GL_FUNCTIONS(QORU_GL_NAME)
#undef QORU_GL_NAME
};

int Fill(void* library) {
  auto get = reinterpret_cast<GetProcAddressFn>(dlsym(library, "glXGetProcAddressARB"));
  if (!get) return GL3W_ERROR_INIT;
  int missing = 0;
  for (int i = 0; i < GL3W_FUNCTION_COUNT; ++i) {
    gl3wProcs.ptr[i] = get(reinterpret_cast<const unsigned char*>(kNames[i]));
    if (!gl3wProcs.ptr[i]) ++missing;
  }
  return missing ? GL3W_ERROR_OPENGL_VERSION : GL3W_OK;
}

}  // namespace

int gl3wInit(void) {
  // The libGL that made the current context is already in the process (GLFW opens it); asking a
  // second copy would give entry points of another dispatch table.
  void* library = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) library = dlopen(nullptr, RTLD_LAZY);
  if (library && !dlsym(library, "glXGetProcAddressARB")) library = nullptr;
  if (!library) library = dlopen("libGL.so.1", RTLD_LAZY);
  if (!library) return GL3W_ERROR_INIT;
  // The handle stays open: the table points into the library for the life of the process.
  return Fill(library);
}

int gl3wInitWithPath(const char* path) {
  if (!path || !*path) return GL3W_ERROR_LIBRARY_OPEN;
  void* library = dlopen(path, RTLD_LAZY);
  if (!library) return GL3W_ERROR_LIBRARY_OPEN;
  return Fill(library);
}

int gl3wIsComplete(void) {
  for (int i = 0; i < GL3W_FUNCTION_COUNT; ++i) {
    if (!gl3wProcs.ptr[i]) return 0;
  }
  return 1;
}

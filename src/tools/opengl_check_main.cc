// opengl_check: exits 0 when this display's OpenGL driver gives a context of OpenGL 2.1 or later
// with GLSL 1.2 or later, 1 otherwise (no display, no context, older versions). It prints what it
// found. Runs in its own process so that a driver that crashes cannot take the pre-processor
// with it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// GL enums, written out so that this probe needs no GL header or loader.
constexpr unsigned int kGlVersion = 0x1F02;
constexpr unsigned int kGlRenderer = 0x1F01;
constexpr unsigned int kGlShadingLanguageVersion = 0x8B8C;

typedef const unsigned char* (*GetStringFn)(unsigned int);

// The leading number of a version text ("4.5 (Compatibility Profile) Mesa ..." gives 4.5).
float LeadingNumber(const unsigned char* text) {
  return text ? strtof(reinterpret_cast<const char*>(text), nullptr) : 0.0f;
}

const char* Text(const unsigned char* s) { return s ? reinterpret_cast<const char*>(s) : "?"; }

}  // namespace

int main() {
  if (!glfwInit()) {
    printf("opengl_check: no display\n");
    return 1;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(10, 10, "opengl_check", nullptr, nullptr);
  if (window == nullptr) {
    printf("opengl_check: no OpenGL context\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  auto get_string = reinterpret_cast<GetStringFn>(glfwGetProcAddress("glGetString"));
  int code = 1;
  if (get_string != nullptr) {
    const unsigned char* version = get_string(kGlVersion);
    const unsigned char* glsl = get_string(kGlShadingLanguageVersion);
    printf("Renderer: %s\nOpenGL: %s\nGLSL: %s\n", Text(get_string(kGlRenderer)), Text(version),
           Text(glsl));
    if (LeadingNumber(version) >= 2.1f && LeadingNumber(glsl) >= 1.2f) code = 0;
  }
  // No glfwTerminate: the process ends here anyway, and tearing GLFW down unloads the driver,
  // whose memory kept for its life a leak checker (./run asan) then reports as leaked from an
  // unknown module.
  glfwDestroyWindow(window);
  return code;
}

// A GL context on a hidden window, for the tools that draw off screen (background-still,
// effects-still, vpp-floor): made current and its functions loaded by Open, ended with the
// object (after the tool has released its GL objects).
#ifndef QORU_TOOLS_HIDDEN_GL_H_
#define QORU_TOOLS_HIDDEN_GL_H_

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <string>

#include "gl3w/gl3w.h"

namespace stilltool {

class HiddenGl {
 public:
  HiddenGl() = default;
  HiddenGl(const HiddenGl&) = delete;
  HiddenGl& operator=(const HiddenGl&) = delete;
  ~HiddenGl() {
    if (window_) glfwDestroyWindow(window_);
    if (started_) glfwTerminate();
  }

  // False with the reason in *err.
  bool Open(const char* title, std::string* err) {
    started_ = glfwInit();
    if (!started_) {
      *err = "no display for GL (set DISPLAY or run under xvfb-run)";
      return false;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(16, 16, title, nullptr, nullptr);
    if (!window_) {
      *err = "no GL context";
      return false;
    }
    glfwMakeContextCurrent(window_);
    if (gl3wInit() != GL3W_OK) {
      *err = "the GL loader found no usable GL";
      return false;
    }
    return true;
  }

 private:
  bool started_ = false;
  GLFWwindow* window_ = nullptr;
};

}  // namespace stilltool

#endif  // QORU_TOOLS_HIDDEN_GL_H_

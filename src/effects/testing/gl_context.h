// Test helper: a real GL context for the effects tests. A hidden 16x16 GLFW window on the
// caller's display, or on an Xvfb of the test's own when DISPLAY is not set; the loader table is
// filled with gl3wInit. The library itself never uses GLFW.
#ifndef QORU_EFFECTS_TESTING_GL_CONTEXT_H_
#define QORU_EFFECTS_TESTING_GL_CONTEXT_H_

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/gl/gl_util.h"
#include "gl3w/gl3w.h"

namespace effectstest {

// The process-wide context, made on first use; null when no display or no GL can be had.
inline GLFWwindow* SharedGlWindow(std::string* why) {
  static std::string failure;
  static GLFWwindow* window = []() -> GLFWwindow* {
    static std::unique_ptr<testsupport::PrivateDisplay> display;
    const char* d = getenv("DISPLAY");
    if (!d || !*d) {
      if (!testsupport::PrivateDisplay::Available()) {
        failure = "no DISPLAY and no Xvfb";
        return nullptr;
      }
      display = std::make_unique<testsupport::PrivateDisplay>("1280x1024x24");
      if (display->display().empty()) {
        failure = "Xvfb did not start";
        return nullptr;
      }
      setenv("DISPLAY", display->display().c_str(), 1);
    }
    if (!glfwInit()) {
      failure = "glfwInit failed";
      return nullptr;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(16, 16, "effects test", nullptr, nullptr);
    if (!w) {
      failure = "no GL window";
      return nullptr;
    }
    glfwMakeContextCurrent(w);
    if (gl3wInit() != GL3W_OK) {
      failure = "gl3wInit failed";
      return nullptr;
    }
    return w;
  }();
  if (why) *why = failure;
  return window;
}

// Fixture of the tests that need GL: the context is current, and no GL error is pending at the
// end of each test (the library must never leave one behind).
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!SharedGlWindow(&why)) GTEST_SKIP() << "no GL: " << why;
    glfwMakeContextCurrent(SharedGlWindow(nullptr));
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    if (SharedGlWindow(nullptr)) {
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }
};

// An RGBA texture of w x h from top-down RGBA bytes (null: uninitialised storage), made the way
// the library makes its own.
inline GLuint MakeTexture(int w, int h, const uint8_t* rgba) {
  GLuint t = 0;
  std::string err;
  EXPECT_TRUE(effects::gl::UploadTexture(w, h, rgba, &t, &err)) << err;
  return t;
}

// The texture's w x h RGBA pixels, top row first.
inline std::vector<uint8_t> ReadTexture(GLuint texture, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  return out;
}

// PNG bytes of top-down RGBA pixels.
inline std::string EncodePng(int w, int h, const uint8_t* rgba) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr)) return "";
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr)) return "";
  out.resize(size);
  return out;
}

}  // namespace effectstest

#endif  // QORU_EFFECTS_TESTING_GL_CONTEXT_H_

#include "vpp/gl_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <easylogging++.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "effects/st_mobile.h"
#include "gl3w/gl3w.h"
#include "platform/environment.h"
#include "platform/file_info.h"
#include "platform/run_program.h"

namespace qoru {

namespace {

GLFWwindow* g_window = nullptr;
bool g_software = false;
bool g_fma = false;
bool g_avx = false;

// Probes print a line or two; more is garbage and is not kept.
constexpr size_t kMaxProbeOutput = 4096;
// A probe takes well under a second; one that runs this long is stuck (opengl_check on a display
// that does not answer) and is killed, so that start-up never waits without end.
constexpr int kProbeTimeoutMs = 10000;

enum class GLCheck { kPassed, kFailed, kNoDisplay };

void PrintGlfwError(int code, const char* description) {
  printf("glfwerror %d %s\n", code, description ? description : "");
  fflush(stdout);
}

// Ends an InitGL attempt: the text to standard error, nothing half-made left behind.
bool FailGL(const char* text) {
  fprintf(stderr, "%s\n", text);
  UnInitGL();
  return false;
}

bool CreateHelloWindow() {
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  g_window = glfwCreateWindow(10, 10, "hello", nullptr, nullptr);
  return g_window != nullptr;
}

// opengl_check's verdict: passed when it exits 0 or cannot be started at all (then the native
// driver is simply tried); failed on any other exit code or when its pipe cannot be made. A
// check that does not end in time means a display that does not answer: GLFW would then hang
// in this process the same way, so no context is tried at all.
GLCheck OpenGLCheck(const std::string& app_dir) {
  platform::ProgramRun run;
  std::string step;
  if (!platform::RunProgram({app_dir + "opengl_check"}, kMaxProbeOutput, &run, &step,
                            kProbeTimeoutMs)) {
    if (step == "pipe") {
      printf("cannot create pipe\n");
      fflush(stdout);
      return GLCheck::kFailed;
    }
    printf("CreateProcess failed or cannot find opengl_check: %d\n", run.error);
    fflush(stdout);
    return GLCheck::kPassed;
  }
  if (run.timed_out) {
    LOG(ERROR) << "opengl_check did not end within " << kProbeTimeoutMs / 1000
               << " s: the display does not answer";
    return GLCheck::kNoDisplay;
  }
  printf("Exit code = %d\n", run.exit_code);
  fflush(stdout);
  return run.exit_code == 0 ? GLCheck::kPassed : GLCheck::kFailed;
}

const char* GlText(unsigned int name) {
  const GLubyte* s = glGetString ? glGetString(name) : nullptr;
  return s ? reinterpret_cast<const char*>(s) : "";
}

}  // namespace

bool ProbeSaysTrue(const std::string& output) {
  size_t colon = output.find(':');
  if (colon == std::string::npos || output.size() < colon + 6) return false;
  return output.compare(colon + 2, 4, "true") == 0;
}

bool RunProcessorCheck(const std::string& app_dir) {
  bool failed = false;
  bool found[2] = {false, false};
  const char* features[2] = {"FMA", "AVX"};
  for (int i = 0; i < 2; ++i) {
    platform::ProgramRun run;
    std::string step;
    if (!platform::RunProgram({app_dir + "runtime_check", features[i]}, kMaxProbeOutput, &run,
                              &step, kProbeTimeoutMs)) {
      if (step == "pipe") {
        printf("cannot create pipe\n");
      } else {
        printf("CreateProcess failed: %d\n", run.error);
      }
      failed = true;
      continue;
    }
    if (run.timed_out) {
      LOG(ERROR) << "runtime_check " << features[i] << " did not end within "
                 << kProbeTimeoutMs / 1000 << " s";
      failed = true;
      continue;
    }
    found[i] = !run.output.empty() && ProbeSaysTrue(run.output);
  }
  g_fma = found[0];
  g_avx = found[1];
  printf("FMA: %d AVX: %d\n", g_fma ? 1 : 0, g_avx ? 1 : 0);
  fflush(stdout);
  if (!failed && g_fma && g_avx) return false;
  st_mobile_set_sse_only(1);
  return true;
}

bool ProcessorHasFma() { return g_fma; }
bool ProcessorHasAvx() { return g_avx; }

float LeadingVersion(const char* text) {
  if (text == nullptr) return 0.0f;
  // strtof would also take "inf", "nan" or hexadecimal forms; a version starts with a digit.
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return 0.0f;
  return strtof(p, nullptr);
}

bool InitGL(const std::string& app_dir) {
  glfwSetErrorCallback(PrintGlfwError);
  if (g_window != nullptr) {
    if (glfwGetCurrentContext() == nullptr) glfwMakeContextCurrent(g_window);
    return true;
  }
  g_software = false;
  bool loaded = false;
  GLCheck check = OpenGLCheck(app_dir);
  if (check == GLCheck::kNoDisplay) return FailGL("OpenGL: the display does not answer");
  if (check == GLCheck::kPassed) {
    if (!glfwInit()) return FailGL("OpenGL: fail to create window context!");
    if (CreateHelloWindow()) {
      glfwMakeContextCurrent(g_window);
      loaded = gl3wInit() == GL3W_OK;
    }
  }
  if (!loaded) {
    // Software fallback: Mesa's llvmpipe, asked for through its environment switch, which Mesa
    // reads when GLFW opens the display again.
    UnInitGL();
    g_software = true;
    platform::SetEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE", "1");
    std::string folder = app_dir + "../external/libs/linux-x86_64";
    if (!glfwInit()) return FailGL("MESA OpenGL: fail to init glfw");
    if (!CreateHelloWindow()) {
      UnInitGL();
      return FailGL("MESA OpenGL: fail to create window context!");
    }
    glfwMakeContextCurrent(g_window);
    std::string library = folder + "/libGL.so.1";
    if (!platform::Exists(library)) library = "libGL.so.1";
    int rc = gl3wInitWithPath(library.c_str());
    if (rc != GL3W_OK) {
      fprintf(stderr, "gl3wInit error: %d\n", rc);
      return FailGL("MESA OpenGL: fail to init gl3w");
    }
  }
  std::string version = GlText(GL_VERSION);
  std::string glsl = GlText(GL_SHADING_LANGUAGE_VERSION);
  printf("Renderer: %s\n", GlText(GL_RENDERER));
  printf("OpenGL version supported %s\n", version.c_str());
  printf("OpenGLSL version supported %s\n", glsl.c_str());
  fflush(stdout);
  if (LeadingVersion(version.c_str()) >= 2.1f && LeadingVersion(glsl.c_str()) >= 1.2f) return true;
  return FailGL("OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0");
}

void UnInitGL() {
  auto& registry = TextureRegistry();
  if (g_window != nullptr && glfwGetCurrentContext() == g_window && glIsTexture &&
      glDeleteTextures) {
    for (const auto& [name, size] : registry) {
      GLuint texture = name;
      if (glIsTexture(texture)) glDeleteTextures(1, &texture);
    }
  }
  registry.clear();
  if (g_window != nullptr) {
    glfwDestroyWindow(g_window);
    g_window = nullptr;
  }
  glfwTerminate();
}

bool HaveGLWindow() { return g_window != nullptr; }
bool UsedSoftwareGL() { return g_software; }

std::map<unsigned int, TextureSize>& TextureRegistry() {
  static std::map<unsigned int, TextureSize> registry;
  return registry;
}

}  // namespace qoru

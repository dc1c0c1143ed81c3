// The engine's OpenGL context and the processor check: the probe programs beside the
// executable, the hidden 10x10 GLFW window whose context stays current on the main thread, the
// software fallback (Mesa's llvmpipe), and the registry of the engine's textures.
//
// What goes wrong is printed to standard output or standard error (as a program run by hand
// shows it); the engine's log says only whether the context came up.
#ifndef QORU_VPP_GL_CONTEXT_H_
#define QORU_VPP_GL_CONTEXT_H_

#include <map>
#include <string>

namespace qoru {

// The processor check: runs `app_dir`runtime_check for FMA, then AVX, prints
// "FMA: f AVX: f" and puts the effects library into SSE mode (st_mobile_set_sse_only(1)) when the
// check could not run or a feature is missing. Returns whether it did so.
bool RunProcessorCheck(const std::string& app_dir);
// The probe's answer: the four characters starting two after the first colon are "true".
bool ProbeSaysTrue(const std::string& output);
// The last check's findings (false until proven).
bool ProcessorHasFma();
bool ProcessorHasAvx();

// Makes the hidden window and its current context, with the software fallback; true when a
// context of OpenGL >= 2.1 with GLSL >= 1.2 is current. `app_dir` (ending with '/') holds
// opengl_check; the software library is looked for in `app_dir`../external/libs/linux-x86_64/.
bool InitGL(const std::string& app_dir);
// Deletes the registered textures, destroys the window and ends GLFW.
void UnInitGL();
// True while the window exists.
bool HaveGLWindow();
// True when the last InitGL took the software fallback.
bool UsedSoftwareGL();

// The leading number of a version text, 0 when there is none.
float LeadingVersion(const char* text);

// Texture name -> size its storage was last allocated with; filled by PrepareTexture, emptied
// by UnInitGL. Main thread only.
struct TextureSize {
  int width = 0;
  int height = 0;
};
std::map<unsigned int, TextureSize>& TextureRegistry();

}  // namespace qoru

#endif  // QORU_VPP_GL_CONTEXT_H_

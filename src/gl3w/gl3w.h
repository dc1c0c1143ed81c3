// The GL entry-point loader of the pre-processor and the effects library.
//
// Every GL call of ours goes through one table, gl3wProcs, filled from the driver of the current
// context: gl3wInit() asks the libGL the process already uses (glXGetProcAddressARB), and
// gl3wInitWithPath(path) loads the GL library at `path` and asks it. The table holds exactly the
// functions we call; to call another one, add it to QORU_GL_FUNCTIONS and to the names below.
// Including this header instead of <GL/gl.h> makes glFoo(...) expand to gl3wProcs.gl.Foo(...).
#ifndef QORU_GL3W_GL3W_H_
#define QORU_GL3W_GL3W_H_

#include <GL/glcorearb.h>  // types and PFNGL...PROC typedefs only (no prototypes)

#ifdef __cplusplus
extern "C" {
#endif

// Results of gl3wInit and gl3wInitWithPath.
#define GL3W_OK 0
#define GL3W_ERROR_INIT -1        // no GL library, or it has no glXGetProcAddressARB
#define GL3W_ERROR_LIBRARY_OPEN -1
#define GL3W_ERROR_OPENGL_VERSION -2  // a function of the table is missing

// X(type suffix, name): the functions of the table, in table order.
#define QORU_GL_FUNCTIONS(X) \
  X(ACTIVETEXTURE, ActiveTexture) \
  X(ATTACHSHADER, AttachShader) \
  X(BINDATTRIBLOCATION, BindAttribLocation) \
  X(BINDBUFFER, BindBuffer) \
  X(BINDFRAMEBUFFER, BindFramebuffer) \
  X(BINDTEXTURE, BindTexture) \
  X(BLENDFUNC, BlendFunc) \
  X(BLENDFUNCSEPARATE, BlendFuncSeparate) \
  X(BUFFERDATA, BufferData) \
  X(BUFFERSUBDATA, BufferSubData) \
  X(CHECKFRAMEBUFFERSTATUS, CheckFramebufferStatus) \
  X(CLEAR, Clear) \
  X(CLEARCOLOR, ClearColor) \
  X(COMPILESHADER, CompileShader) \
  X(COPYTEXSUBIMAGE2D, CopyTexSubImage2D) \
  X(CREATEPROGRAM, CreateProgram) \
  X(CREATESHADER, CreateShader) \
  X(DELETEBUFFERS, DeleteBuffers) \
  X(DELETEFRAMEBUFFERS, DeleteFramebuffers) \
  X(DELETEPROGRAM, DeleteProgram) \
  X(DELETESHADER, DeleteShader) \
  X(DELETETEXTURES, DeleteTextures) \
  X(DISABLE, Disable) \
  X(DISABLEVERTEXATTRIBARRAY, DisableVertexAttribArray) \
  X(DRAWARRAYS, DrawArrays) \
  X(DRAWELEMENTS, DrawElements) \
  X(ENABLE, Enable) \
  X(ENABLEVERTEXATTRIBARRAY, EnableVertexAttribArray) \
  X(FINISH, Finish) \
  X(FLUSH, Flush) \
  X(FRAMEBUFFERTEXTURE2D, FramebufferTexture2D) \
  X(GENBUFFERS, GenBuffers) \
  X(GENFRAMEBUFFERS, GenFramebuffers) \
  X(GENTEXTURES, GenTextures) \
  X(GETATTRIBLOCATION, GetAttribLocation) \
  X(GETERROR, GetError) \
  X(GETINTEGERV, GetIntegerv) \
  X(GETPROGRAMINFOLOG, GetProgramInfoLog) \
  X(GETPROGRAMIV, GetProgramiv) \
  X(GETSHADERINFOLOG, GetShaderInfoLog) \
  X(GETSHADERIV, GetShaderiv) \
  X(GETTEXPARAMETERIV, GetTexParameteriv) \
  X(GETSTRING, GetString) \
  X(GETTEXLEVELPARAMETERIV, GetTexLevelParameteriv) \
  X(GETUNIFORMLOCATION, GetUniformLocation) \
  X(ISENABLED, IsEnabled) \
  X(ISTEXTURE, IsTexture) \
  X(LINKPROGRAM, LinkProgram) \
  X(PIXELSTOREI, PixelStorei) \
  X(READPIXELS, ReadPixels) \
  X(SCISSOR, Scissor) \
  X(SHADERSOURCE, ShaderSource) \
  X(TEXIMAGE2D, TexImage2D) \
  X(TEXIMAGE3D, TexImage3D) \
  X(TEXPARAMETERI, TexParameteri) \
  X(TEXSUBIMAGE2D, TexSubImage2D) \
  X(TEXSUBIMAGE3D, TexSubImage3D) \
  X(UNIFORM1F, Uniform1f) \
  X(UNIFORM1FV, Uniform1fv) \
  X(UNIFORM1I, Uniform1i) \
  X(UNIFORM2F, Uniform2f) \
  X(UNIFORM2FV, Uniform2fv) \
  X(UNIFORM3F, Uniform3f) \
  X(UNIFORM3FV, Uniform3fv) \
  X(UNIFORM4F, Uniform4f) \
  X(UNIFORM4FV, Uniform4fv) \
  X(UNIFORMMATRIX2FV, UniformMatrix2fv) \
  X(UNIFORMMATRIX3FV, UniformMatrix3fv) \
  X(USEPROGRAM, UseProgram) \
  X(VERTEXATTRIBPOINTER, VertexAttribPointer) \
  X(VIEWPORT, Viewport)

#define QORU_GL_COUNT_ONE(U, N) +1
enum { GL3W_FUNCTION_COUNT = 0 QORU_GL_FUNCTIONS(QORU_GL_COUNT_ONE) };
#undef QORU_GL_COUNT_ONE

union GL3WProcs {
  void* ptr[GL3W_FUNCTION_COUNT];
  struct {
#define QORU_GL_MEMBER(U, N) PFNGL##U##PROC N;
    QORU_GL_FUNCTIONS(QORU_GL_MEMBER)
#undef QORU_GL_MEMBER
  } gl;
};

extern union GL3WProcs gl3wProcs;

// 0 on success: the table is filled from the current context's driver.
int gl3wInit(void);
// 0 on success: the table is filled from the GL library at `path` (dlopen).
int gl3wInitWithPath(const char* path);
// 1 when every function of the table was found.
int gl3wIsComplete(void);

#define glActiveTexture gl3wProcs.gl.ActiveTexture
#define glAttachShader gl3wProcs.gl.AttachShader
#define glBindAttribLocation gl3wProcs.gl.BindAttribLocation
#define glBindBuffer gl3wProcs.gl.BindBuffer
#define glBindFramebuffer gl3wProcs.gl.BindFramebuffer
#define glBindTexture gl3wProcs.gl.BindTexture
#define glBlendFunc gl3wProcs.gl.BlendFunc
#define glBlendFuncSeparate gl3wProcs.gl.BlendFuncSeparate
#define glBufferData gl3wProcs.gl.BufferData
#define glBufferSubData gl3wProcs.gl.BufferSubData
#define glCheckFramebufferStatus gl3wProcs.gl.CheckFramebufferStatus
#define glClear gl3wProcs.gl.Clear
#define glClearColor gl3wProcs.gl.ClearColor
#define glCompileShader gl3wProcs.gl.CompileShader
#define glCopyTexSubImage2D gl3wProcs.gl.CopyTexSubImage2D
#define glCreateProgram gl3wProcs.gl.CreateProgram
#define glCreateShader gl3wProcs.gl.CreateShader
#define glDeleteBuffers gl3wProcs.gl.DeleteBuffers
#define glDeleteFramebuffers gl3wProcs.gl.DeleteFramebuffers
#define glDeleteProgram gl3wProcs.gl.DeleteProgram
#define glDeleteShader gl3wProcs.gl.DeleteShader
#define glDeleteTextures gl3wProcs.gl.DeleteTextures
#define glDisable gl3wProcs.gl.Disable
#define glDisableVertexAttribArray gl3wProcs.gl.DisableVertexAttribArray
#define glDrawArrays gl3wProcs.gl.DrawArrays
#define glDrawElements gl3wProcs.gl.DrawElements
#define glEnable gl3wProcs.gl.Enable
#define glEnableVertexAttribArray gl3wProcs.gl.EnableVertexAttribArray
#define glFinish gl3wProcs.gl.Finish
#define glFlush gl3wProcs.gl.Flush
#define glFramebufferTexture2D gl3wProcs.gl.FramebufferTexture2D
#define glGenBuffers gl3wProcs.gl.GenBuffers
#define glGenFramebuffers gl3wProcs.gl.GenFramebuffers
#define glGenTextures gl3wProcs.gl.GenTextures
#define glGetAttribLocation gl3wProcs.gl.GetAttribLocation
#define glGetError gl3wProcs.gl.GetError
#define glGetIntegerv gl3wProcs.gl.GetIntegerv
#define glGetTexParameteriv gl3wProcs.gl.GetTexParameteriv
#define glGetProgramInfoLog gl3wProcs.gl.GetProgramInfoLog
#define glGetProgramiv gl3wProcs.gl.GetProgramiv
#define glGetShaderInfoLog gl3wProcs.gl.GetShaderInfoLog
#define glGetShaderiv gl3wProcs.gl.GetShaderiv
#define glGetString gl3wProcs.gl.GetString
#define glGetTexLevelParameteriv gl3wProcs.gl.GetTexLevelParameteriv
#define glGetUniformLocation gl3wProcs.gl.GetUniformLocation
#define glIsEnabled gl3wProcs.gl.IsEnabled
#define glIsTexture gl3wProcs.gl.IsTexture
#define glLinkProgram gl3wProcs.gl.LinkProgram
#define glPixelStorei gl3wProcs.gl.PixelStorei
#define glReadPixels gl3wProcs.gl.ReadPixels
#define glScissor gl3wProcs.gl.Scissor
#define glShaderSource gl3wProcs.gl.ShaderSource
#define glTexImage2D gl3wProcs.gl.TexImage2D
#define glTexImage3D gl3wProcs.gl.TexImage3D
#define glTexParameteri gl3wProcs.gl.TexParameteri
#define glTexSubImage2D gl3wProcs.gl.TexSubImage2D
#define glTexSubImage3D gl3wProcs.gl.TexSubImage3D
#define glUniform1f gl3wProcs.gl.Uniform1f
#define glUniform1fv gl3wProcs.gl.Uniform1fv
#define glUniform1i gl3wProcs.gl.Uniform1i
#define glUniform2f gl3wProcs.gl.Uniform2f
#define glUniform2fv gl3wProcs.gl.Uniform2fv
#define glUniform3f gl3wProcs.gl.Uniform3f
#define glUniform3fv gl3wProcs.gl.Uniform3fv
#define glUniform4f gl3wProcs.gl.Uniform4f
#define glUniform4fv gl3wProcs.gl.Uniform4fv
#define glUniformMatrix2fv gl3wProcs.gl.UniformMatrix2fv
#define glUniformMatrix3fv gl3wProcs.gl.UniformMatrix3fv
#define glUseProgram gl3wProcs.gl.UseProgram
#define glVertexAttribPointer gl3wProcs.gl.VertexAttribPointer
#define glViewport gl3wProcs.gl.Viewport

#ifdef __cplusplus
}
#endif

#endif  // QORU_GL3W_GL3W_H_

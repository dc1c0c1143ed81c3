#include "effects/gl/gl_util.h"

#include <libyuv/convert.h>

#include <random>

#include "effects/gl/program.h"
#include "effects/testing/gl_context.h"

namespace effects::gl {
namespace {

using effectstest::GlTest;

TEST_F(GlTest, LoaderFillsEveryEntryOfTheTable) {
  EXPECT_EQ(gl3wIsComplete(), 1);
  ASSERT_NE(glGetString(GL_VERSION), nullptr);
  // A second load from the library by path gives the same working table.
  EXPECT_EQ(gl3wInitWithPath("libGL.so.1"), GL3W_OK);
  EXPECT_NE(glGetString(GL_RENDERER), nullptr);
  EXPECT_EQ(gl3wInitWithPath("/nonexistent/libGL.so.1"), GL3W_ERROR_LIBRARY_OPEN);
  EXPECT_EQ(gl3wInit(), GL3W_OK);
}

// The readback is exactly libyuv's conversion of the texture's pixels, top row first, at sizes
// with odd sides and at the smallest frame.
TEST_F(GlTest, ReadI420EqualsLibyuvOfTheTexture) {
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{641, 481}, std::pair{1, 1}, std::pair{64, 2}}) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (auto& b : rgba) b = static_cast<uint8_t>(rng());
    GLuint tex = effectstest::MakeTexture(w, h, rgba.data());
    RenderTarget target;
    std::string err;
    ASSERT_TRUE(target.Begin(tex, w, h, &err)) << err;
    std::vector<uint8_t> got(I420Size(w, h) + 16, 0xEE);
    ASSERT_TRUE(ReadI420(w, h, got.data(), &err)) << err;
    target.End();
    target.Release();

    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> want(I420Size(w, h));
    uint8_t* y = want.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + cw * ch;
    libyuv::ABGRToI420(rgba.data(), w * 4, y, w, u, cw, v, cw, w, h);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << w << "x" << h;
    EXPECT_EQ(got[want.size()], 0xEE) << "wrote past the tight frame";
    glDeleteTextures(1, &tex);
  }
}

TEST_F(GlTest, FailuresLeaveNoGlErrorBehind) {
  std::string err;
  GLuint program = 0;
  EXPECT_FALSE(
      BuildProgram(kRectVertexShader, "#version 120\nvoid main() { nonsense; }", &program, &err));
  EXPECT_NE(err.find("fragment"), std::string::npos) << err;
  EXPECT_EQ(program, 0u);

  RenderTarget target;
  EXPECT_FALSE(target.Begin(987654, 8, 8, &err));  // no such texture
  target.Release();
  // An error made by someone else is drained and named.
  glBindTexture(GL_TEXTURE_2D + 1, 0);
  EXPECT_FALSE(CheckErrors("bind", &err));
  EXPECT_EQ(err, "bind: GL error 0x0500");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A uniform or sampler the program lacks fails the build with its name (GL alone would take
// location -1 and ignore every value set there), through the program helper every step builds its
// programs with; a program that builds is kept by its key.
TEST_F(GlTest, AMisspelledUniformFailsWhenTheProgramIsBuilt) {
  static const char kFragment[] =
      "#version 120\nuniform vec4 u_tint;\n"
      "void main() { gl_FragColor = u_tint; }\n";
  struct Tinted {
    GLuint id = 0;
    GLint rect = -1, tint = -1;
  };
  const auto with = [](const char* uniform, const char* sampler) {
    return [=](int, ProgramRecipe* recipe, Tinted* p) {
      recipe->fragment = kFragment;
      recipe->Uniform("u_rect", &p->rect).Uniform(uniform, &p->tint);
      if (sampler) recipe->Sampler(sampler, 0);
    };
  };
  ProgramCache<int, Tinted> programs;
  std::string err;
  const Tinted* good = programs.Get(0, with("u_tint", nullptr), &err);
  ASSERT_NE(good, nullptr) << err;
  EXPECT_GE(good->rect, 0);
  EXPECT_GE(good->tint, 0);
  EXPECT_EQ(programs.Get(0, with("u_tnit", nullptr), &err), good);  // built once, by key
  EXPECT_EQ(programs.Get(1, with("u_tnit", nullptr), &err), nullptr);
  EXPECT_EQ(err, "program lacks uniform u_tnit");
  EXPECT_EQ(programs.Get(2, with("u_tint", "u_source"), &err), nullptr);
  EXPECT_EQ(err, "program lacks uniform u_source");
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  programs.Release();
}

TEST_F(GlTest, CopyPassCopiesTopRowFirst) {
  const int w = 5, h = 3;
  std::vector<uint8_t> rgba(w * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 3);
  GLuint src = effectstest::MakeTexture(w, h, rgba.data());
  GLuint dst = effectstest::MakeTexture(w, h, nullptr);
  std::string err;
  Quad quad;
  CopyPass copy;
  RenderTarget target;
  ASSERT_TRUE(quad.Init(&err) && copy.Init(&err)) << err;
  ASSERT_TRUE(target.Begin(dst, w, h, &err)) << err;
  copy.Draw(&quad, src);
  target.End();
  EXPECT_EQ(effectstest::ReadTexture(dst, w, h), rgba);
  target.Release();
  copy.Release();
  quad.Release();
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
}

}  // namespace
}  // namespace effects::gl

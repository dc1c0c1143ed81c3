/*
 * Tests the probe-output parser, the processor check and InitGL's choice between the native
 * driver, the software fallback and refusal. Fake probes are shell-script bodies written with
 * WriteProbe into an AppFolder, and the printed texts are compared through captured output. InitGL
 * returns true at once while a window exists, so each attempt is followed by UnInitGL.
 */
#include "vpp/gl_context.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/run_program.h"
#include "vpp/testing/engine_fixture.h"
#include "vpp/testing/log_capture.h"

namespace qoru {
namespace {

using vpptest::AppFolder;
using vpptest::AppParts;

// Traced: in "FMA: truex" the colon is at 3 and "true" sits at 5..8, so it passes; "FMA:true\n"
// puts "rue\n" there and "a: b: true" puts "b: t"; "FMA: tru" is shorter than the 9 characters
// needed.
TEST(ProbeOutputTest, TrueTwoCharactersAfterTheFirstColon) {
  struct Case {
    const char* output;
    bool present;
  } cases[] = {
      {"FMA: true\n", true},
      {"AVX: true", true},
      {"FMA: false\n", false},
      {"FMA:true\n", false},
      {"FMA: truex", true},
      {"a: b: true", false},
      {"", false},
      {":", false},
      {"FMA: tru", false},
      {"no colon true", false},
      {"\r\nAVX: true\r\n", true},
      {"FMA: TRUE", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeSaysTrue(c.output), c.present) << c.output;
}

// The real runtime_check fixes the exact form the fake scripts imitate. SSE is chosen when a
// feature reads false or a run fails; exit codes are ignored, so random bytes ending with code 77
// just read as false.
TEST(ProcessorCheckTest, ReadsTheProbeAndChoosesSseWhenAFeatureIsMissing) {
  // The real probe answers in its own form, whatever this machine has.
  AppFolder real;
  platform::ProgramRun run;
  ASSERT_TRUE(platform::RunProgram({real.dir() + "runtime_check", "FMA"}, 64, &run, nullptr));
  EXPECT_TRUE(run.output == "FMA: true\n" || run.output == "FMA: false\n") << run.output;
  ASSERT_TRUE(platform::RunProgram({real.dir() + "runtime_check", "AVX"}, 64, &run, nullptr));
  EXPECT_TRUE(run.output == "AVX: true\n" || run.output == "AVX: false\n") << run.output;

  struct Case {
    const char* script;  // runtime_check's body; empty: no probe at all
    bool sse;
    const char* printed;
  } cases[] = {
      {"echo \"$1: true\"", false, "FMA: 1 AVX: 1\n"},
      {"[ \"$1\" = FMA ] && echo 'FMA: true' || echo 'AVX: false'", true, "FMA: 1 AVX: 0\n"},
      {"echo \"$1: false\"; exit 0", true, "FMA: 0 AVX: 0\n"},
      {"head -c 100000 /dev/urandom; exit 77", true, "FMA: 0 AVX: 0\n"},  // garbage, odd code
      {"", true, "CreateProcess failed: 2\nCreateProcess failed: 2\nFMA: 0 AVX: 0\n"},
  };
  for (const Case& c : cases) {
    AppFolder app(AppParts{.probes = false});
    // An empty script leaves no probe, so both runs fail to start and each prints its own line.
    if (*c.script) app.WriteProbe("runtime_check", c.script);
    testing::internal::CaptureStdout();
    bool sse = RunProcessorCheck(app.dir());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sse, c.sse) << c.script;
    EXPECT_EQ(out, c.printed) << c.script;
  }
}

// TearDown's UnInitGL keeps a window left by a failed assertion from reaching the next test, where
// InitGL would return true without probing.
class InitGLTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vpptest::EnsureDisplay()); }
  void TearDown() override { UnInitGL(); }
};

TEST_F(InitGLTest, NativeDriverWhenTheCheckPasses) {
  AppFolder app;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(InitGL(app.dir()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(UsedSoftwareGL());
  EXPECT_TRUE(HaveGLWindow());
  EXPECT_NE(out.find("Exit code = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Renderer: "), std::string::npos);
  EXPECT_NE(out.find("OpenGL version supported "), std::string::npos);
  EXPECT_NE(out.find("OpenGLSL version supported "), std::string::npos);
  // A second call keeps the window and its context.
  EXPECT_TRUE(InitGL(app.dir()));
  UnInitGL();
  EXPECT_FALSE(HaveGLWindow());
}

// An opengl_check that cannot be started counts as passed, so the native driver is tried.
TEST_F(InitGLTest, MissingCheckTriesTheNativeDriver) {
  AppFolder app(AppParts{.probes = false});
  testing::internal::CaptureStdout();
  ASSERT_TRUE(InitGL(app.dir()));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(UsedSoftwareGL());
  EXPECT_NE(out.find("CreateProcess failed or cannot find opengl_check: 2\n"), std::string::npos)
      << out;
}

// Any nonzero exit code fails the check, whatever the probe prints, so InitGL takes the software
// path and sets LIBGL_ALWAYS_SOFTWARE before GLFW opens the display again.
TEST_F(InitGLTest, FailedCheckTakesTheSoftwareLibrary) {
  for (const char* script : {"exit 1", "echo garbage; exit 139"}) {
    AppFolder app;
    app.WriteProbe("opengl_check", script);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(InitGL(app.dir())) << script;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(UsedSoftwareGL());
    EXPECT_NE(out.find("Exit code = "), std::string::npos) << out;
    EXPECT_STREQ(getenv("LIBGL_ALWAYS_SOFTWARE"), "1");
    UnInitGL();
  }
}

// The symlink makes platform::Exists find the shipped path, so gl3wInitWithPath gets that path
// instead of the bare name libGL.so.1.
TEST_F(InitGLTest, SoftwareLibraryShippedBesideTheProgramIsUsed) {
  AppFolder app;
  app.WriteProbe("opengl_check", "exit 1");
  // ../external/libs/linux-x86_64/libGL.so.1 seen from the application folder.
  std::filesystem::path libs = app.top() / "external/libs/linux-x86_64";
  std::filesystem::create_directories(libs);
  std::filesystem::create_symlink("/usr/lib/x86_64-linux-gnu/libGL.so.1", libs / "libGL.so.1");
  ASSERT_TRUE(InitGL(app.dir()));
  EXPECT_TRUE(UsedSoftwareGL());
  UnInitGL();
}

// Only existence is checked, so the broken file is still chosen; gl3wInitWithPath fails with -1,
// and FailGL prints its text and tears the window down.
TEST_F(InitGLTest, BrokenShippedLibraryEndsWithTheLoaderTexts) {
  AppFolder app;
  app.WriteProbe("opengl_check", "exit 1");
  std::filesystem::path libs = app.top() / "external/libs/linux-x86_64";
  testsupport::WriteFile(libs / "libGL.so.1", "not a library", true);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(InitGL(app.dir()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("gl3wInit error: -1\nMESA OpenGL: fail to init gl3w\n"), std::string::npos)
      << err;
  EXPECT_FALSE(HaveGLWindow());
}

// This folder has no probes, so the check passes and the native driver loads but reports 2.0,
// below 2.1. A version refusal goes straight to FailGL: the software path is taken only when
// loading fails.
TEST_F(InitGLTest, OldDriverIsRefusedWithoutTryingTheSoftwareLibrary) {
  // Mesa reports the version it is told to.
  setenv("MESA_GL_VERSION_OVERRIDE", "2.0", 1);
  AppFolder real;
  platform::ProgramRun run;
  ASSERT_TRUE(platform::RunProgram({real.dir() + "opengl_check"}, 4096, &run, nullptr));
  EXPECT_EQ(run.exit_code, 1) << run.output;

  AppFolder app(AppParts{.probes = false});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = InitGL(app.dir());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("MESA_GL_VERSION_OVERRIDE");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(UsedSoftwareGL());
  EXPECT_NE(out.find("OpenGL version supported 2.0"), std::string::npos) << out;
  EXPECT_NE(err.find("OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(HaveGLWindow());
}

// With DISPLAY unset glfwInit fails, reporting through PrintGlfwError. Without probes the native
// attempt fails first; the real probe fails without a display, so the failure comes from the
// software attempt.
TEST(InitGLNoDisplayTest, NoDisplayFailsWithTheTextOfTheStepThatFailed) {
  ASSERT_TRUE(vpptest::EnsureDisplay());
  std::string display = getenv("DISPLAY");
  struct Case {
    bool probes;
    const char* text;
  } cases[] = {
      // No probe counts as passed: the native attempt cannot start GLFW.
      {false, "OpenGL: fail to create window context!\n"},
      // The real probe fails without a display: the software attempt cannot start GLFW either.
      {true, "MESA OpenGL: fail to init glfw\n"},
  };
  for (const Case& c : cases) {
    AppFolder app(AppParts{.probes = c.probes});
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool ok = InitGL(app.dir());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("glfwerror "), std::string::npos) << out;
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
    EXPECT_FALSE(HaveGLWindow());
  }
}

// LeadingVersion needs a digit first, after blanks, then reads with strtof: "1.20" gives 1.2,
// while "OpenGL ES 3.2" and "inf" give 0.
TEST(GLVersionTest, LeadingNumbers) {
  EXPECT_FLOAT_EQ(LeadingVersion("4.5 (Compatibility Profile) Mesa 22.3.6"), 4.5f);
  EXPECT_FLOAT_EQ(LeadingVersion("2.1 Mesa"), 2.1f);
  EXPECT_FLOAT_EQ(LeadingVersion("1.20"), 1.2f);
  EXPECT_FLOAT_EQ(LeadingVersion("OpenGL ES 3.2"), 0.0f);
  EXPECT_FLOAT_EQ(LeadingVersion("inf"), 0.0f);
  EXPECT_FLOAT_EQ(LeadingVersion(""), 0.0f);
  EXPECT_FLOAT_EQ(LeadingVersion(nullptr), 0.0f);
}

}  // namespace
}  // namespace qoru

// The effects library's failure reasons reach the pre-processor's log, not its standard error:
// the real qoru_vpp, driven by vpp-host, with the filter's shader broken on its way into the GL
// driver (Mesa reads a replacement for a shader from MESA_SHADER_READ_PATH, under the name
// MESA_SHADER_DUMP_PATH gave the original in a first run).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "tools/vpp_host/video_io.h"

namespace {

namespace fs = std::filesystem;

class VppEffectsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::SetPrivateXdgEnv(tmp_.path());
    fs::copy(QORU_VPP_APP_DIR, tmp_.path() / "app", fs::copy_options::recursive);
  }

  // Frames of the astronaut clip through the effects that `commands` switch on, into out.y4m;
  // vpp-host's standard error (with qoru_vpp's) in *err.
  void Run(const std::vector<std::string>& commands, const std::map<std::string, std::string>& env,
           std::string* err) {
    testsupport::ChildOptions o;
    o.env = env;
    o.stderr_path = (tmp_.path() / "stderr.txt").string();
    std::vector<std::string> argv = {QORU_VPP_HOST,
                                     "--vpp",
                                     (tmp_.path() / "app/qoru_vpp").string(),
                                     "--png",
                                     QORU_ASSET_CACHE "/astronaut.png",
                                     "--size",
                                     "160x90",
                                     "--frames",
                                     "4",
                                     "--settle-ms",
                                     "500",
                                     "--out",
                                     (tmp_.path() / "out.y4m").string()};
    for (const std::string& c : commands) argv.insert(argv.end(), {"--cmd", c});
    testsupport::Child child;
    ASSERT_TRUE(child.Start(argv, o));
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0);
    *err = testsupport::ReadFile(o.stderr_path);
  }
  void RunFilter(const std::map<std::string, std::string>& env, std::string* err) {
    Run({"setenabled##1##1"}, env, err);
  }

  // Copies the fragment shaders Mesa dumped into `dump` whose source contains `marker` into
  // `replace`, each replaced by one that does not compile; how many.
  int BreakShaders(const fs::path& dump, const fs::path& replace, const std::string& marker) {
    int found = 0;
    for (const auto& e : fs::directory_iterator(dump)) {
      if (e.path().filename().string().rfind("FS_", 0) != 0) continue;
      if (testsupport::ReadFile(e.path()).find(marker) == std::string::npos) continue;
      testsupport::WriteFile(replace / e.path().filename(),
                             "#version 120\nvoid main() { gl_FragColor = undeclared; }\n");
      ++found;
    }
    return found;
  }

  // Every log file of the runs so far.
  std::string Log() const {
    std::string text;
    fs::path dir = tmp_.path() / "data" / "qoru" / "log";
    if (!fs::exists(dir)) return text;
    for (const auto& e : fs::directory_iterator(dir)) text += testsupport::ReadFile(e.path());
    return text;
  }

  int LogCount(const std::string& s) const {
    std::string t = Log();
    int n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size())) ++n;
    return n;
  }

  testsupport::TempTree tmp_{"vpp_effects_log"};
};

TEST_F(VppEffectsLogTest, AFailingShadersReasonIsInTheLog) {
  fs::path dump = tmp_.path() / "dump", replace = tmp_.path() / "replace";
  fs::create_directories(dump);
  fs::create_directories(replace);
  std::string err;
  RunFilter({{"MESA_SHADER_DUMP_PATH", dump.string()}}, &err);
  ASSERT_EQ(Log().find("ERROR : qoru effects"), std::string::npos) << Log();
  // The filter's fragment shader, under its driver name, replaced by one that does not compile.
  ASSERT_EQ(BreakShaders(dump, replace, "Grade(c.rgb)"), 1) << "Mesa did not dump the shader";

  RunFilter({{"MESA_SHADER_READ_PATH", replace.string()}}, &err);
  std::string log = Log();
  // The call and the compiler's own words, in the log.
  EXPECT_NE(log.find("ERROR : qoru effects: st_mobile_gl_filter_process_texture_and_output_buffer: "
                     "fragment shader does not compile: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("undeclared"), std::string::npos) << log;
  // qoru_vpp wrote none of it to standard error (vpp-host passes its standard error on).
  EXPECT_EQ(err.find("qoru effects:"), std::string::npos) << err;
}

// In the fused chain a step that fails is left out and the others still make the picture:
// beautify's final passes broken, the Mono filter still reaches the host (no colour left) and
// the reason is logged.
TEST_F(VppEffectsLogTest, AFailingStepIsLeftOutOfTheChainsPicture) {
  fs::path dump = tmp_.path() / "dump", replace = tmp_.path() / "replace";
  fs::create_directories(dump);
  fs::create_directories(replace);
  const std::vector<std::string> commands = {"setenabled##0##1", "setenabled##1##1",
                                             R"(setparams##1##{"filter":"Mono"})"};
  std::string err;
  Run(commands, {{"MESA_SHADER_DUMP_PATH", dump.string()}}, &err);
  // Every final pass of beautify (they all end in its tone steps).
  ASSERT_GE(BreakShaders(dump, replace, "vec3 Tone("), 1) << "Mesa did not dump the shaders";

  Run(commands, {{"MESA_SHADER_READ_PATH", replace.string()}}, &err);
  // Once for the run of frames that fail the same way, not on every frame.
  EXPECT_EQ(LogCount("ERROR : qoru effects: st_mobile_beautify_process_and_output_texture: "
                     "fragment shader does not compile: "),
            1)
      << Log();
  FILE* f = fopen((tmp_.path() / "out.y4m").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  vpphost::Y4mReader reader;
  ASSERT_TRUE(reader.Open(f, &err)) << err;
  vpphost::I420Image frame;
  int frames = 0;
  while (reader.Next(&frame, &err)) {
    // Mono from the frame after the one that picked the style up.
    if (++frames < 3) continue;
    for (uint8_t u : frame.u) ASSERT_NEAR(u, 128, 4) << "frame " << frames;
    for (uint8_t v : frame.v) ASSERT_NEAR(v, 128, 4) << "frame " << frames;
  }
  fclose(f);
  EXPECT_EQ(frames, 4) << err;
}

}  // namespace

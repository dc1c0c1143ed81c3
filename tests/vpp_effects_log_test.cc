// The effects library's failure reasons reach the pre-processor's log, not its standard error:
// the real qoru_vpp, driven by vpp-host, with the filter's shader broken on its way into the GL
// driver (Mesa reads a replacement for a shader from MESA_SHADER_READ_PATH, under the name
// MESA_SHADER_DUMP_PATH gave the original in a first run).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

class VppEffectsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::SetPrivateXdgEnv(tmp_.path());
    fs::copy(QORU_VPP_APP_DIR, tmp_.path() / "app", fs::copy_options::recursive);
  }

  // Three frames through the filter; vpp-host's standard error (with qoru_vpp's) in *err.
  void RunFilter(const std::map<std::string, std::string>& env, std::string* err) {
    testsupport::ChildOptions o;
    o.env = env;
    o.stderr_path = (tmp_.path() / "stderr.txt").string();
    testsupport::Child child;
    ASSERT_TRUE(child.Start({QORU_VPP_HOST, "--vpp", (tmp_.path() / "app/qoru_vpp").string(),
                             "--png", QORU_ASSET_CACHE "/astronaut.png", "--size", "160x90",
                             "--frames", "3", "--cmd", "setenabled##1##1", "--settle-ms", "500"},
                            o));
    EXPECT_EQ(child.Wait(std::chrono::seconds(120)), 0);
    *err = testsupport::ReadFile(o.stderr_path);
  }

  // Every log file of the runs so far.
  std::string Log() const {
    std::string text;
    fs::path dir = tmp_.path() / "data" / "qoru" / "log";
    if (!fs::exists(dir)) return text;
    for (const auto& e : fs::directory_iterator(dir)) text += testsupport::ReadFile(e.path());
    return text;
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
  int found = 0;
  for (const auto& e : fs::directory_iterator(dump)) {
    std::string source = testsupport::ReadFile(e.path());
    if (e.path().filename().string().rfind("FS_", 0) == 0 &&
        source.find("Grade(c.rgb)") != std::string::npos) {
      testsupport::WriteFile(replace / e.path().filename(),
                             "#version 120\nvoid main() { gl_FragColor = undeclared; }\n");
      ++found;
    }
  }
  ASSERT_EQ(found, 1) << "Mesa did not dump the filter's shader";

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

}  // namespace

// The example host of docs/vpp.md, compiled from the page's text and run against qoru_vpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"

namespace {

TEST(VppExampleHostTest, TheDocumentedHostCompilesAndRunsASession) {
  std::string doc = testsupport::ReadFile(std::string(QORU_SOURCE_DIR) + "/docs/vpp.md");
  size_t start = doc.find("```c\n");
  ASSERT_NE(start, std::string::npos);
  start += 5;
  size_t end = doc.find("```", start);
  ASSERT_NE(end, std::string::npos);

  testsupport::TempTree tmp("vpp_example");
  testsupport::SetPrivateXdgEnv(tmp.path());
  std::filesystem::path app = tmp.path() / "app";
  std::filesystem::copy(QORU_VPP_APP_DIR, app, std::filesystem::copy_options::recursive);
  testsupport::WriteFile(tmp.path() / "host.c", doc.substr(start, end - start));
  std::string dir = tmp.str();
  std::string compiled = testsupport::ShellOutput("cc -std=c11 -Wall -Werror -o '" + dir +
                                                  "/host' '" + dir + "/host.c' 2>&1; echo rc=$?");
  ASSERT_NE(compiled.find("rc=0"), std::string::npos) << compiled;
  std::string run = testsupport::ShellOutput("'" + dir + "/host' '" + (app / "qoru_vpp").string() +
                                             "' 2>&1; echo rc=$?");
  EXPECT_NE(run.find("frame answered"), std::string::npos) << run;
  EXPECT_NE(run.find("qoru_vpp exit code 0"), std::string::npos) << run;
  EXPECT_NE(run.find("rc=0"), std::string::npos) << run;
  // The filter changed the grey picture's colour.
  EXPECT_EQ(run.find(", U 0\n"), std::string::npos) << run;
  // It switched the background on (kind 3).
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "data" / "qoru" / "log"))
    log += testsupport::ReadFile(e.path());
  EXPECT_NE(log.find("SetEnabled, type:3, enabled =1"), std::string::npos) << log;
  // The host removed what it made (sem_unlink, shm_unlink) and qoru_vpp ended: no file of the
  // run stays in the runtime folder (only the folders shared by all runs may).
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path() / "runtime")) {
    EXPECT_TRUE(e.is_directory()) << e.path();
  }
}

}  // namespace

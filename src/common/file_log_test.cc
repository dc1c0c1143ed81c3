/*
 * Tests the log file helpers in a temporary folder: claiming numbered names when a run's wanted
 * name is taken, naming the rolled file, and keeping a flooded default logger within its size
 * bound.
 */
#include "common/file_log.h"

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(FileLogTest, RunsStartedInTheSameSecondGetAFileEach) {
  testsupport::TempTree tmp("file_log");
  std::string wanted = tmp.str() + "/qoru_vpp_2026-01-02_03-04-05.log";
  std::string err;
  // Each claim creates its file, so the next call finds the name taken and inserts -2, then -3,
  // before the extension.
  EXPECT_EQ(ClaimLogFile(wanted, &err), wanted);
  EXPECT_EQ(ClaimLogFile(wanted, &err), tmp.str() + "/qoru_vpp_2026-01-02_03-04-05-2.log");
  EXPECT_EQ(ClaimLogFile(wanted, &err), tmp.str() + "/qoru_vpp_2026-01-02_03-04-05-3.log");
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "qoru_vpp_2026-01-02_03-04-05-3.log"));
  // A folder that is not there: no file, a reason.
  EXPECT_EQ(ClaimLogFile(tmp.str() + "/missing/x.log", &err), "");
  EXPECT_NE(err.find("missing/x.log"), std::string::npos) << err;
  // A dot in a folder name is not taken as the extension.
  EXPECT_EQ(RolledLogName("/a.b/run.log"), "/a.b/run.1.log");
  EXPECT_EQ(RolledLogName("/a.b/run"), "/a.b/run.1");
}

TEST(FileLogTest, AFloodOfRecordsKeepsTheFileBoundedAndTheNewestRecords) {
  testsupport::TempTree tmp("file_log");
  std::string file = tmp.str() + "/run.log";
  constexpr size_t kMax = 4096;
  LogToFile(file, /*also_stdout=*/false, kMax);
  const std::string junk(90, 'j');
  for (int i = 0; i < 1000; ++i) LOG(INFO) << junk << " " << i;
  el::Loggers::getLogger("default")->flush();
  const size_t line = 200;  // a record with its time and level
  ASSERT_TRUE(fs::exists(file));
  // Since the size is checked before each record, a file can pass the limit by at most about one
  // record.
  EXPECT_LE(fs::file_size(file), kMax + line);
  ASSERT_TRUE(fs::exists(RolledLogName(file)));
  EXPECT_LE(fs::file_size(RolledLogName(file)), kMax + line);
  // Only the current file and one rolled file remain, because each roll replaces the previous
  // rolled file.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
  EXPECT_NE(testsupport::ReadFile(file).find(junk + " 999\n"), std::string::npos);
  // Records go on after the roll.
  LOG(INFO) << "after";
  el::Loggers::getLogger("default")->flush();
  EXPECT_NE(testsupport::ReadFile(file).find("after"), std::string::npos);
}

}  // namespace

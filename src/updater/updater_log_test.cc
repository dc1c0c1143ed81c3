/*
 * Checks the log file's name format and the clean-up rule. The clean-up test uses files whose
 * modification times are set around a fixed now.
 */
#include "updater/updater_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"
#include "platform/file_info.h"

namespace {

TEST(UpdaterLogTest, FileNameFromLocalTime) {
  platform::LocalTime t;
  t.year = 2020;
  t.month = 8;
  t.day = 26;
  t.hour = 14;
  t.minute = 3;
  t.second = 9;
  EXPECT_EQ(UpdaterLogFileName(t), "2020-08-26_14-03-09.log");
}

TEST(UpdaterLogTest, CleanUpBothDirections) {
  testsupport::TempTree tmp;
  const std::string dir = tmp.str() + "/";
  // A fixed now keeps the results independent of the machine's clock.
  const int64_t now = 1700000000;
  const int64_t day = 86400;
  struct Case {
    std::string name;
    int64_t mtime;
    bool stays;
  } cases[] = {
      {"old.log", now - 8 * day, false},
      {"future.log", now + 8 * day, false},
      {"recent.log", now - 6 * day, true},
      {"soon.log", now + 6 * day, true},
      {"edge.log", now - kLogKeepSeconds, true},
      {"past-edge.log", now - kLogKeepSeconds - 1, false},
      {"old.txt", now - 30 * day, true},
      {".hidden.log", now - 30 * day, true},
      {"old.log.gz", now - 30 * day, true},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + c.name) << "x";
    // The times are set after writing, since writing would move them to the present.
    ASSERT_TRUE(platform::SetModificationTime(dir + c.name, c.mtime));
  }
  // A directory with a .log name is skipped by the is_directory test at any age.
  std::filesystem::create_directory(dir + "folder.log");
  ASSERT_TRUE(platform::SetModificationTime(dir + "folder.log", now - 30 * day));

  CleanUpUpdaterLogs(dir, now);
  // edge.log, exactly kLogKeepSeconds old, stays; past-edge.log, one second older, goes. Names
  // that are not .log, begin with a dot or end in .log.gz stay at any age.
  for (const auto& c : cases) EXPECT_EQ(platform::Exists(dir + c.name), c.stays) << c.name;
  EXPECT_TRUE(platform::IsDirectory(dir + "folder.log"));
  // ListDirectory fails on a missing folder, and the clean-up simply returns.
  CleanUpUpdaterLogs(dir + "missing/", now);  // nothing to do, no failure
}

}  // namespace

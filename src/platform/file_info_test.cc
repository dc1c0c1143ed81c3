#include "platform/file_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/test_support.h"

namespace {

TEST(FileInfoTest, ExistenceTimesAndListing) {
  testsupport::TempTree tmp;
  std::string dir = tmp.str() + "/a/b/c";
  std::string err;
  ASSERT_TRUE(platform::CreateDirectories(dir, &err)) << err;
  ASSERT_TRUE(platform::CreateDirectories(dir + "/", &err)) << err;  // existing is fine
  std::string file = dir + "/f.log";
  std::ofstream(file) << "x";

  EXPECT_TRUE(platform::Exists(file));
  EXPECT_TRUE(platform::Exists(dir));
  EXPECT_FALSE(platform::Exists(dir + "/missing"));
  EXPECT_FALSE(platform::Exists(""));
  EXPECT_TRUE(platform::IsDirectory(dir));
  EXPECT_FALSE(platform::IsDirectory(file));

  int64_t t = platform::NowUnixSeconds() - 8 * 86400;
  ASSERT_TRUE(platform::SetModificationTime(file, t));
  int64_t got = 0;
  ASSERT_TRUE(platform::GetModificationTime(file, &got));
  EXPECT_EQ(got, t);

  std::vector<platform::DirEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(tmp.str() + "/a/b", &entries, &err));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "c");
  EXPECT_TRUE(entries[0].is_directory);
  entries.clear();
  ASSERT_TRUE(platform::ListDirectory(dir, &entries, &err));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mtime, t);

  EXPECT_FALSE(platform::CreateDirectories(file + "/sub", &err));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(platform::Exists(file));
  EXPECT_FALSE(platform::ListDirectory(dir + "/missing", &entries, &err));
}

TEST(FileInfoTest, LocalTimeIsPlausible) {
  platform::LocalTime t = platform::NowLocal();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.second, 60);
}

}  // namespace

/*
 * Exercises the POSIX file helpers on a temporary tree: existence and type checks, setting and
 * reading modification times, listing, creating nested folders and removing files, then
 * RegularFile's open rules for links, FIFOs, folders and missing paths, ReadRegularFile's limit,
 * and the fields of the local clock.
 */
#include "platform/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/testing/test_support.h"

namespace {

TEST(FileInfoTest, ExistenceTimesAndListing) {
  testsupport::TempTree tmp;
  std::string dir = tmp.str() + "/a/b/c";
  std::string err;
  ASSERT_TRUE(platform::CreateDirectories(dir, &err)) << err;
  // The trailing slash adds a last prefix ending in "c/" whose mkdir meets EEXIST, and the call
  // still succeeds.
  ASSERT_TRUE(platform::CreateDirectories(dir + "/", &err)) << err;  // existing is fine
  std::string file = dir + "/f.log";
  std::ofstream(file) << "x";

  EXPECT_TRUE(platform::Exists(file));
  EXPECT_TRUE(platform::Exists(dir));
  EXPECT_FALSE(platform::Exists(dir + "/missing"));
  EXPECT_FALSE(platform::Exists(""));
  EXPECT_TRUE(platform::IsDirectory(dir));
  EXPECT_FALSE(platform::IsDirectory(file));

  // A past time in whole seconds, so the exact value can be compared after the round trip.
  int64_t t = platform::NowUnixSeconds() - 8 * 86400;
  ASSERT_TRUE(platform::SetModificationTime(file, t));
  int64_t got = 0;
  ASSERT_TRUE(platform::GetModificationTime(file, &got));
  EXPECT_EQ(got, t);

  std::vector<platform::DirEntry> entries;
  // a/b holds only c, and c is reported as a folder.
  ASSERT_TRUE(platform::ListDirectory(tmp.str() + "/a/b", &entries, &err));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "c");
  EXPECT_TRUE(entries[0].is_directory);
  entries.clear();
  ASSERT_TRUE(platform::ListDirectory(dir, &entries, &err));
  ASSERT_EQ(entries.size(), 1u);
  // The listing takes mtime from fstatat, and it matches the stamp set above.
  EXPECT_EQ(entries[0].mtime, t);

  // mkdir of the file itself gives EEXIST, but creating sub under it fails, so the call fails.
  EXPECT_FALSE(platform::CreateDirectories(file + "/sub", &err));
  EXPECT_TRUE(platform::RemoveFile(file));
  EXPECT_FALSE(platform::Exists(file));
  EXPECT_FALSE(platform::ListDirectory(dir + "/missing", &entries, &err));
}

// A regular file opened once: what is read is the file that was checked. Anything else is
// refused without waiting (a FIFO with no writer would block a plain open), and a link in place
// of the file when links are refused.
TEST(FileInfoTest, RegularFileOpensOnlyARegularFileWithoutWaiting) {
  testsupport::TempTree tmp;
  const std::string dir = tmp.str();
  std::ofstream(dir + "/file") << "0123456789";
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir + "/file").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/folder_link").c_str()), 0);
  using Links = platform::RegularFile::Links;
  // folder_link/file opens with links refused because O_NOFOLLOW concerns only the last component;
  // the FIFO and "." open but are refused as not regular, so missing is false; a refused final
  // link and the empty path count as missing.
  struct Case {
    std::string name;
    Links links;
    bool opens, missing;
  } cases[] = {
      {"file", Links::kRefuse, true, false},    {"link", Links::kFollow, true, false},
      {"link", Links::kRefuse, false, true},    {"folder_link/file", Links::kRefuse, true, false},
      {"fifo", Links::kFollow, false, false},   {".", Links::kFollow, false, false},
      {"missing", Links::kFollow, false, true}, {"", Links::kFollow, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::RegularFile f;
    std::string err;
    bool missing = false;
    // The empty name stays empty so Open's own empty-path branch is taken.
    const std::string path = c.name.empty() ? "" : dir + "/" + c.name;
    ASSERT_EQ(f.Open(path, c.links, &err, &missing), c.opens) << err;
    EXPECT_EQ(missing, c.missing);
    if (!c.opens) {
      // Every refusal fills err.
      EXPECT_FALSE(err.empty());
      continue;
    }
    EXPECT_EQ(f.size(), 10u);
    char buf[4];
    // Seeking to 6 in "0123456789" leaves four bytes, read in one call.
    EXPECT_EQ(f.Seek(6, SEEK_SET), 6);
    EXPECT_EQ(f.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
  }
  std::string data;
  bool opened = true;
  // opened was true before the call; each call resets it, and here the open succeeds.
  EXPECT_TRUE(platform::ReadRegularFile(dir + "/file", 4, &data, &opened, nullptr));
  EXPECT_EQ(data, "0123");  // at most the limit
  EXPECT_FALSE(platform::ReadRegularFile(dir + "/fifo", 4, &data, &opened, nullptr));
  // False because Open refused the FIFO; a read error after a successful open would leave it true.
  EXPECT_FALSE(opened);
}

TEST(FileInfoTest, LocalTimeIsPlausible) {
  platform::LocalTime t = platform::NowLocal();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  // 60 allows a leap second.
  EXPECT_LE(t.second, 60);
}

}  // namespace

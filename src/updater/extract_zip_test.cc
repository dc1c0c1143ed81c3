/*
 * Tests ExtractZipToDir against archives that ziptest::WriteZip builds in a temporary sandbox
 * holding the target folder "app" and an empty sibling "outside". Each test writes entries made
 * with E, runs the extraction, then checks file contents and directory listings. Tree lists paths
 * relative to a root and marks symbolic links with "@", so links and escapes show up in plain set
 * comparisons. Outside gives the sandbox listing without the target, so a test can show that
 * nothing was written beyond it.
 */
#include "updater/extract_zip.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadFile;
using testsupport::WriteFile;

// Every path below `root`, symbolic links not followed.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Without follow_directory_symlink the iterator lists a link once and does not descend into
    // it, so a planted link to "outside" appears only as "planted@".
    out.insert(it->path().lexically_relative(root).string() + (it->is_symlink() ? "@" : ""));
  }
  return out;
}

class ExtractZipTest : public ::testing::Test {
 protected:
  // Every test gets a fresh sandbox, and the archive update.zip sits beside the target rather than
  // inside it, so it never appears in Tree(target_).
  void SetUp() override {
    sandbox_ = tree_.path();
    target_ = sandbox_ / "app";
    fs::create_directories(target_);
    fs::create_directories(sandbox_ / "outside");
    zip_ = (sandbox_ / "update.zip").string();
  }

  // What lies in the sandbox outside the target folder.
  std::set<std::string> Outside() {
    std::set<std::string> all = Tree(sandbox_), out;
    for (const std::string& p : all) {
      // rfind at position 0 only tests the prefix: "app" and "app/x" are dropped, while "outside"
      // and "update.zip" are kept.
      if (p.rfind("app", 0) != 0) out.insert(p);
    }
    return out;
  }

  testsupport::TempTree tree_{"extract_test"};
  fs::path sandbox_, target_;
  std::string zip_;
};

// host is the archive's made-by system, where 3 is Unix in the zip format. external holds the
// external attributes, whose upper 16 bits carry the Unix mode for such entries.
ziptest::Entry E(std::string name, std::string data, unsigned host = 0, uint32_t external = 0) {
  ziptest::Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.host = host;
  e.external = external;
  return e;
}

// File type and permission bits shifted into the upper 16 bits: 0120777 is a symbolic link with
// mode 777, and 0100444 is a regular file readable by all and writable by none.
constexpr uint32_t kUnixSymlink = 0120777u << 16;
constexpr uint32_t kUnixReadOnlyFile = 0100444u << 16;

TEST_F(ExtractZipTest, HostileNamesStayInsideTheTarget) {
  // A link planted in the target folder before the install must not be followed either.
  fs::create_directory_symlink(sandbox_ / "outside", target_ / "planted");
  // Covers parent climbs, absolute and drive-letter names, backslash separators, a directory
  // marked by the DOS directory bit 0x10, a Unix link entry whose data is its link text, and a
  // path through the planted link.
  ASSERT_TRUE(ziptest::WriteZip(zip_, {
                                          E("../escape.txt", "1"),
                                          E("../../etc/escape2.txt", "2"),
                                          E("/abs.txt", "3"),
                                          E("C:\\drive.txt", "4"),
                                          E("sub\\dir/../../../deep.txt", "5"),
                                          E("nested\\win\\file.txt", "6"),
                                          E("nested/unix/", "", 0, 0x10),
                                          E("link", "/etc/passwd", 3, kUnixSymlink),
                                          E("planted/through.txt", "7"),
                                      }));
  // Taken after the link is planted and the archive is written, so only the extraction's own
  // effects are compared.
  std::set<std::string> before = Outside();
  // Only the entry through the planted link fails; every other one lands inside.
  EXPECT_EQ(1, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ(before, Outside());
  // The climbing name lands inside the target as escape.txt; its ".." parts are dropped rather
  // than the entry being refused.
  EXPECT_EQ("1", ReadFile(target_ / "escape.txt"));
  EXPECT_EQ("3", ReadFile(target_ / "abs.txt"));
  EXPECT_EQ("4", ReadFile(target_ / "drive.txt"));
  EXPECT_EQ("6", ReadFile(target_ / "nested/win/file.txt"));
  EXPECT_TRUE(fs::is_directory(target_ / "nested/unix"));
  EXPECT_FALSE(fs::is_symlink(target_ / "link"));
  EXPECT_EQ("/etc/passwd", ReadFile(target_ / "link"));  // the link text, as a plain file
  EXPECT_TRUE(fs::is_empty(sandbox_ / "outside"));
  // Only the planted link may carry the mark; any other "@" would mean the extraction created a
  // link.
  for (const std::string& p : Tree(target_)) {
    EXPECT_TRUE(p.find('@') == std::string::npos || p == "planted@") << p;
  }
}

TEST_F(ExtractZipTest, ReplacesInstalledFilesWholeButNotReadOnlyOnes) {
  WriteFile(target_ / "client.bin", "old program");
  WriteFile(target_ / "keep.txt", "untouched");
  fs::create_directories(target_ / "res");
  WriteFile(target_ / "res/ro.dat", "old read-only");
  chmod((target_ / "res/ro.dat").c_str(), 0444);
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {E("client.bin", "new program"),
             E("res\\ro.dat", "new read-only", 3, kUnixReadOnlyFile), E("res/deeper/x.txt", "x")}));
  // A read-only installed file keeps its old content, and the unpacking says so; the rest lands.
  EXPECT_EQ(1, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ("new program", ReadFile(target_ / "client.bin"));
  EXPECT_EQ("old read-only", ReadFile(target_ / "res/ro.dat"));
  EXPECT_EQ("untouched", ReadFile(target_ / "keep.txt"));
  EXPECT_EQ("x", ReadFile(target_ / "res/deeper/x.txt"));
  // A read-only entry becomes a read-only file.
  fs::remove(target_ / "res/ro.dat");
  // With the old file gone nothing blocks the entry, so the result is 0 and the entry's mode 0444
  // is applied.
  EXPECT_EQ(0, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ("new read-only", ReadFile(target_ / "res/ro.dat"));
  struct stat st;
  ASSERT_EQ(0, stat((target_ / "res/ro.dat").c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 0777);
  // No temporary files are left behind.
  EXPECT_EQ((std::set<std::string>{"client.bin", "keep.txt", "res", "res/ro.dat", "res/deeper",
                                   "res/deeper/x.txt"}),
            Tree(target_));
}

TEST_F(ExtractZipTest, FailuresAreReportedAndOtherEntriesStillLand) {
  // A plain file named "plugins" stops the folder that "plugins/x.so" needs from being created.
  WriteFile(target_ / "plugins", "a file where the package has a folder");
  ASSERT_TRUE(ziptest::WriteZip(zip_, {E("plugins/x.so", "x"), E("good.txt", "g")}));
  EXPECT_EQ(1, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ("a file where the package has a folder", ReadFile(target_ / "plugins"));
  EXPECT_EQ("g", ReadFile(target_ / "good.txt"));

  // A damaged entry keeps the installed file as it was.
  WriteFile(target_ / "client.bin", "old program");
  // Entry is brace-initialized by position here, with dos_time taken from a default Entry.
  ASSERT_TRUE(
      ziptest::WriteZip(zip_, {{"client.bin", "new program", 0, 0, ziptest::Entry{}.dos_time, "",
                                true, 11, 0xdeadbeef, false}}));
  EXPECT_EQ(1, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ("old program", ReadFile(target_ / "client.bin"));

  // Both an unreadable archive and a missing one take the cannot-open path and return 1.
  WriteFile(zip_, "not a zip archive");
  EXPECT_EQ(1, ExtractZipToDir(zip_, target_.string(), 0));
  EXPECT_EQ(1, ExtractZipToDir((sandbox_ / "missing.zip").string(), target_.string(), 0));
}

}  // namespace

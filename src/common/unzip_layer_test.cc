/*
 * Tests for the extractor in unzip_layer: name-safety rules, confinement below the root,
 * attribute, permission and time mapping, damaged data, forged entry counts and NUL bytes in
 * names. Each fixture test builds an archive with ziptest::WriteZip from Entry descriptions,
 * sometimes patches its bytes, then opens it below `root_` and extracts. The checks read back file
 * contents, permissions, times and directory listings. `root_` ("app") and its sibling `outside_`
 * share one temporary top folder, so a name that escaped the root would show up in `outside_` or
 * `top_`. The time zone is pinned to UTC in SetUp, so DOS times map to fixed second counts.
 */
#include "common/unzip_layer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"

// Entries are written with designated initializers; the omitted members have defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using ziptest::Entry;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Every regular file below `dir`, as a relative path.
std::vector<std::string> Listing(const fs::path& dir) {
  // Folders are listed too, with a trailing '/', so a listing tells an empty folder from a missing
  // one.
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  }
  // Sorted so comparisons do not depend on the order the directory iterator returns.
  std::sort(out.begin(), out.end());
  return out;
}

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // DosTimeToUnix reads DOS fields through mktime as local time. Setting TZ to UTC before tzset
    // makes the expected values such as 1709802300 exact, and it resets whatever an earlier test
    // changed.
    setenv("TZ", "UTC", 1);
    tzset();
    // `outside_` is a sibling of `root_`, not inside it, so a successful escape through
    // "../outside" would land there.
    top_ = tree_.path();
    root_ = top_ / "app";
    outside_ = top_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    zip_ = (top_ / "pkg.zip").string();
  }
  // Extracts every entry to its safe name; returns the error texts of failed entries.
  std::vector<std::string> ExtractAll() {
    // One error string is shared by every call: an entry that fails pushes the text its own
    // GetItem or Extract just wrote.
    std::string err;
    auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
    EXPECT_TRUE(a) << err;
    std::vector<std::string> errors;
    if (!a) return errors;
    unzip::ZipEntry count;
    EXPECT_TRUE(a->GetItem(-1, &count, &err));
    // Walks up to the count from GetItem(-1), which is what the end record claims, so a shortened
    // directory shows up as failing GetItem calls.
    for (int i = 0; i < count.index; ++i) {
      unzip::ZipEntry e;
      if (!a->GetItem(i, &e, &err) || !a->Extract(i, e.name, &err)) errors.push_back(err);
    }
    return errors;
  }
  testsupport::TempTree tree_{"unzip_test"};
  fs::path top_, root_, outside_;
  std::string zip_;
};

TEST(UnzipNames, SafetyRules) {
  struct {
    const char* raw;
    const char* safe;
  } cases[] = {
      {"C:\\Windows\\x.dll", "Windows/x.dll"},
      {"\\x.dll", "x.dll"},
      {"/x.dll", "x.dll"},
      {"a/../../x.dll", "x.dll"},
      {"../x.dll", "x.dll"},
      {"..\\..\\x.dll", "x.dll"},
      {"..", ""},
      {"C:..\\x", "x"},
      {"//server/share/x", "server/share/x"},
      {"a\\..\\b/../c.txt", "c.txt"},
      {"a/..\\b", "b"},
      {"\xE4\xB8\xAD:/x", "x"},  // a multi-byte first character followed by a colon
      {"bin/sub/f.txt", "bin/sub/f.txt"},
      {"..foo/x", "..foo/x"},  // ".." only as a whole component
      {"a/b..c/d", "a/b..c/d"},
      {"bin/sub/", "bin/sub/"},
  };
  // Traces: "C:\Windows\x.dll" loses "C:" (a character then ':'), then the leading '\', leaving
  // "Windows\x.dll", whose backslash becomes '/'. The CJK case starts with a 3-byte character
  // (first byte E4), so the ':' is looked for at offset 3 and four bytes go. "a\..\b/../c.txt"
  // loses everything through "\..\", then through "/../".
  for (const auto& c : cases) EXPECT_EQ(unzip::MakeSafeName(c.raw), c.safe) << c.raw;
}

TEST_F(UnzipTest, HostileNamesStayUnderTheRoot) {
  ASSERT_TRUE(ziptest::WriteZip(zip_, {{.name = "C:\\Windows\\x.dll", .data = "1"},
                                       {.name = "\\y.dll", .data = "2"},
                                       {.name = "a/../../z.dll", .data = "3"},
                                       {.name = "../../outside/w.dll", .data = "4"},
                                       {.name = "/tmp/abs.dll", .data = "5"},
                                       {.name = "a/..", .data = "6"}}));
  std::vector<std::string> errors = ExtractAll();
  // No rule matches ".." at the end without a following separator, so "a/.." reaches Extract
  // unchanged. That is the one failure.
  EXPECT_EQ(errors.size(), 1u);  // "a/.." names no file
  // "../../outside/w.dll" loses its leading ".." components one pass at a time and becomes
  // "outside/w.dll" below the root. "/tmp/abs.dll" becomes "tmp/abs.dll".
  EXPECT_EQ(Listing(root_),
            (std::vector<std::string>{"Windows/", "Windows/x.dll", "outside/", "outside/w.dll",
                                      "tmp/", "tmp/abs.dll", "y.dll", "z.dll"}));
  EXPECT_EQ(ReadFile(root_ / "Windows/x.dll"), "1");
  EXPECT_TRUE(Listing(outside_).empty());
}

TEST_F(UnzipTest, EntryInformationAndIndexes) {
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "a.txt", .data = std::string(1000, 'a')}, {.name = "b/", .external = 0x10}}));
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a) << err;
  unzip::ZipEntry e;
  ASSERT_TRUE(a->GetItem(-1, &e, &err));
  EXPECT_EQ(e.index, 2);
  EXPECT_TRUE(e.name.empty());
  // Index 2 equals the count, so it is out of range, as is anything below -1.
  EXPECT_FALSE(a->GetItem(2, &e, &err));
  EXPECT_FALSE(a->GetItem(-2, &e, &err));
  ASSERT_TRUE(a->GetItem(1, &e, &err));
  EXPECT_EQ(e.attr, unzip::kAttrDirectory);
  // Index 0 is below the reader's position 1, so GoTo restarts from the first entry instead of
  // walking forward.
  ASSERT_TRUE(a->GetItem(0, &e, &err));  // going back to an earlier entry
  EXPECT_EQ(e.name, "a.txt");
  EXPECT_EQ(e.uncompressed_size, 1000u);
  EXPECT_LT(e.compressed_size, 1000u);
}

TEST_F(UnzipTest, AttributesFromTheHostSystem) {
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "dos_ro.txt", .data = "r", .host = 0, .external = 0x21},
             {.name = "dos_rw.txt", .data = "w", .host = 0, .external = 0x20},
             {.name = "dos_hidden_sys.txt", .data = "h", .host = 0, .external = 0x26},
             {.name = "unix_ro.txt", .data = "r", .host = 3, .external = 0100444u << 16},
             {.name = "unix_exec", .data = "#!", .host = 3, .external = 0100755u << 16},
             {.name = "unix_dir", .host = 3, .external = 040755u << 16},
             {.name = "bin/sub/", .host = 0, .external = 0x10},
             {.name = "bare/dir/", .host = 3, .external = 0},
             {.name = "bin/sub/f.txt", .data = "f", .host = 0, .external = 0x20}}));
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a) << err;
  // Host 0 keeps the masked Windows bits, so 0x26 is hidden, system and archive. For host 3, bit
  // 23 is the owner-write bit of the mode shifted by 16: 0444 lacks it and gets 0x21, 0755 has it
  // and gets 0x20. Bit 30 is the folder type bit, so unix_dir gets 0x30. "bare/dir/" has external
  // 0, so it reads as read-only and not a folder (0x21), yet its trailing '/' still makes Extract
  // create it as a folder.
  uint32_t want_attr[] = {0x21, 0x20, 0x26, 0x21, 0x20, 0x30, 0x10, 0x21, 0x20};
  for (int i = 0; i < 9; ++i) {
    unzip::ZipEntry e;
    ASSERT_TRUE(a->GetItem(i, &e, &err));
    EXPECT_EQ(e.attr, want_attr[i]) << e.name;
    EXPECT_TRUE(a->Extract(i, e.name, &err)) << err;
  }
  auto mode = [&](const char* name) {
    return static_cast<unsigned>(fs::status(root_ / name).permissions()) & 0777;
  };
  // With no Unix mode, Extract starts from 0666 and clears 0222 for the read-only attribute.
  EXPECT_EQ(mode("dos_ro.txt") & 0222, 0u);
  EXPECT_NE(mode("dos_rw.txt") & 0200, 0u);
  EXPECT_NE(mode("dos_hidden_sys.txt") & 0200, 0u);  // hidden and system have no counterpart
  EXPECT_EQ(mode("unix_ro.txt") & 0222, 0u);
  EXPECT_NE(mode("unix_exec") & 0100, 0u);
  EXPECT_TRUE(fs::is_directory(root_ / "unix_dir"));
  EXPECT_TRUE(fs::is_directory(root_ / "bin/sub"));
  EXPECT_TRUE(fs::is_directory(root_ / "bare/dir"));
  EXPECT_EQ(ReadFile(root_ / "bin/sub/f.txt"), "f");
}

TEST_F(UnzipTest, PackageWithoutUnixModesKeepsAProgramExecutable) {
  WriteFile(root_ / "client", "old");
  fs::permissions(root_ / "client", static_cast<fs::perms>(0755));
  // External 0x20 with no Unix mode gives unix_mode 0, so Extract asks BeginFile to keep execute
  // bits. The test expects the old file's 0755 execute bit to survive.
  ASSERT_TRUE(ziptest::WriteZip(zip_, {{.name = "client", .data = "new", .external = 0x20}}));
  EXPECT_TRUE(ExtractAll().empty());
  EXPECT_EQ(ReadFile(root_ / "client"), "new");
  EXPECT_NE(static_cast<unsigned>(fs::status(root_ / "client").permissions()) & 0100, 0u);
}

TEST_F(UnzipTest, TimesFromDosFieldAndExtendedTimestamp) {
  // 2024-03-07 09:05:00 as MS-DOS time, taken as local time (UTC here).
  const int64_t dos = 1709802300;
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "plain.txt", .data = "p"},
             {.name = "mtime_only.txt", .data = "m", .local_extra = ziptest::UtBlock(1, {1000000})},
             {.name = "all.txt",
              .data = "a",
              .local_extra = ziptest::UtBlock(7, {1000000, 2000000, 3000000})},
             {.name = "later_block.txt",  // only the first UT block counts
              .data = "l",
              .local_extra = std::string("\x01\x00\x00\x00", 4) + ziptest::UtBlock(1, {5}) +
                             ziptest::UtBlock(1, {6})},
             {.name = "short_block.txt",  // a block cut short changes nothing beyond its end
              .data = "s",
              .local_extra = std::string("UT\x05\x00\x03\x40\x42\x0f\x00", 9)}}));
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a) << err;
  struct {
    int64_t m, acc, cre;
  } want[] = {{dos, dos, dos},
              {1000000, dos, dos},
              {1000000, 2000000, 3000000},
              {5, dos, dos},
              {1000000, dos, dos}};
  // The third block is skipped before the first UT one: id 0x0001 with size 0 advances four bytes.
  // The short block declares 5 bytes, a flags byte 3 (modify and access) and one 4-byte time.
  // Modify is set; access would read past the block end, so parsing stops and access keeps the DOS
  // time.
  for (int i = 0; i < 5; ++i) {
    unzip::ZipEntry e;
    ASSERT_TRUE(a->GetItem(i, &e, &err));
    EXPECT_EQ(e.modify_time, want[i].m) << e.name;
    EXPECT_EQ(e.access_time, want[i].acc) << e.name;
    EXPECT_EQ(e.create_time, want[i].cre) << e.name;
    ASSERT_TRUE(a->Extract(i, e.name, &err)) << err;
    struct stat st;
    ASSERT_EQ(stat((root_ / e.name).c_str(), &st), 0);
    // Commit receives access and modify times only, so these two are what stat can show.
    EXPECT_EQ(st.st_mtime, want[i].m) << e.name;
    EXPECT_EQ(st.st_atime, want[i].acc) << e.name;
  }
}

TEST_F(UnzipTest, DosTimeIsLocalTime) {
  // In POSIX TZ syntax the offset sign is inverted: "UTC-8" is eight hours east. mktime then reads
  // the same DOS fields as a moment eight hours earlier in UTC.
  setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  tzset();
  ASSERT_TRUE(ziptest::WriteZip(zip_, {{.name = "t.txt", .data = "t"}}));
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a);
  unzip::ZipEntry e;
  ASSERT_TRUE(a->GetItem(0, &e, &err));
  EXPECT_EQ(e.modify_time, 1709802300 - 8 * 3600);
}

TEST_F(UnzipTest, SymbolicLinkEntryBecomesAPlainFile) {
  // Type 0120000 is a symbolic link. GetItem masks its mode with 0666, so the file is written with
  // no execute bit.
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "link", .data = "/etc/passwd", .host = 3, .external = 0120777u << 16},
             {.name = "link/x.txt", .data = "x", .host = 3, .external = 0100644u << 16}}));
  std::vector<std::string> errors = ExtractAll();
  // The second entry needs "link" to be a folder, but it was just written as a file.
  EXPECT_EQ(errors.size(), 1u);  // "link" is a file, not a folder
  EXPECT_FALSE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(ReadFile(root_ / "link"), "/etc/passwd");
  EXPECT_EQ(static_cast<unsigned>(fs::status(root_ / "link").permissions()) & 0111, 0u);
}

TEST_F(UnzipTest, PlantedSymbolicLinksAreNeverFollowed) {
  // `plugins` links to a folder outside the root and `readme.txt` to a file there. Both links are
  // planted before extraction.
  fs::create_directory_symlink(outside_, root_ / "plugins");
  WriteFile(outside_ / "target.txt", "precious");
  fs::create_symlink(outside_ / "target.txt", root_ / "readme.txt");
  ASSERT_TRUE(ziptest::WriteZip(zip_, {{.name = "plugins/evil.so", .data = "evil"},
                                       {.name = "plugins/deep/", .external = 0x10},
                                       {.name = "readme.txt", .data = "new readme"}}));
  std::vector<std::string> errors = ExtractAll();
  // Both entries under "plugins" fail because their path passes through the link. readme.txt
  // succeeds because the link itself is replaced whole.
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(Listing(outside_), std::vector<std::string>{"target.txt"});
  EXPECT_EQ(ReadFile(outside_ / "target.txt"), "precious");
  // The link itself is replaced by the package's file.
  EXPECT_FALSE(fs::is_symlink(root_ / "readme.txt"));
  EXPECT_EQ(ReadFile(root_ / "readme.txt"), "new readme");
}

TEST_F(UnzipTest, DamagedEntriesKeepTheOldFile) {
  std::string data(50000, 'd');
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
  // With declared size 4000000000 the data ends early, so the byte total falls short and Extract
  // reports truncation. With declared size 100 the reader stops at 100 bytes, and the CRC of those
  // bytes does not match when the entry is closed. badcrc.bin stores a CRC with its low bit
  // flipped.
  ASSERT_TRUE(ziptest::WriteZip(zip_, {// declares far more data than it holds
                                       {.name = "short.bin",
                                        .data = data,
                                        .raw = true,
                                        .declared_size = 4000000000u,
                                        .crc = static_cast<uint32_t>(crc)},
                                       // holds more than it declares
                                       {.name = "long.bin",
                                        .data = data,
                                        .raw = true,
                                        .declared_size = 100,
                                        .crc = static_cast<uint32_t>(crc)},
                                       {.name = "badcrc.bin",
                                        .data = data,
                                        .raw = true,
                                        .declared_size = data.size(),
                                        .crc = static_cast<uint32_t>(crc ^ 1)},
                                       {.name = "good.bin",
                                        .data = data,
                                        .raw = true,
                                        .declared_size = data.size(),
                                        .crc = static_cast<uint32_t>(crc)}}));
  for (const char* n : {"short.bin", "long.bin", "badcrc.bin", "good.bin"}) {
    WriteFile(root_ / n, "old");
  }
  std::vector<std::string> errors = ExtractAll();
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(ReadFile(root_ / "short.bin"), "old");
  EXPECT_EQ(ReadFile(root_ / "long.bin"), "old");
  EXPECT_EQ(ReadFile(root_ / "badcrc.bin"), "old");
  EXPECT_EQ(ReadFile(root_ / "good.bin"), data);
  // No temporary file is left behind.
  EXPECT_EQ(Listing(root_),
            (std::vector<std::string>{"badcrc.bin", "good.bin", "long.bin", "short.bin"}));
}

TEST_F(UnzipTest, ReadOnlyFilesAndFoldersAreNotReplaced) {
  WriteFile(root_ / "locked.txt", "old");
  fs::permissions(root_ / "locked.txt", static_cast<fs::perms>(0444));
  fs::create_directory(root_ / "dir");
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "locked.txt", .data = "new"}, {.name = "dir", .data = "file over folder"}}));
  // Two failures are expected: a read-only installed file and a folder standing where a file would
  // go are both left as they were.
  EXPECT_EQ(ExtractAll().size(), 2u);
  EXPECT_EQ(ReadFile(root_ / "locked.txt"), "old");
  EXPECT_TRUE(fs::is_directory(root_ / "dir"));
}

TEST_F(UnzipTest, UnreadableArchivesAndOverlongNames) {
  std::string err;
  EXPECT_FALSE(unzip::UnzipArchive::Open((top_ / "missing.zip").string(), root_.string(), &err));
  WriteFile(top_ / "garbage.zip", std::string(4096, 'x'));
  EXPECT_FALSE(unzip::UnzipArchive::Open((top_ / "garbage.zip").string(), root_.string(), &err));
  // An archive cut in the middle loses its central directory.
  ASSERT_TRUE(ziptest::WriteZip(zip_, {{.name = "a.txt", .data = std::string(10000, 'a')}}));
  // Halving the file removes the central directory and end record at its tail, so the open fails.
  fs::resize_file(zip_, fs::file_size(zip_) / 2);
  EXPECT_FALSE(unzip::UnzipArchive::Open(zip_, root_.string(), &err));

  std::string long_name(300, 'n');
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = long_name, .data = "x"}, {.name = std::string(259, 'k'), .data = "k"}}));
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a) << err;
  unzip::ZipEntry e;
  EXPECT_FALSE(a->GetItem(0, &e, &err));
  ASSERT_TRUE(a->GetItem(1, &e, &err)) << err;
  EXPECT_EQ(e.name.size(), 259u);
  // Extract calls GetItem first, which refuses the name, so nothing is written.
  EXPECT_FALSE(a->Extract(0, long_name, &err));
  EXPECT_TRUE(Listing(root_).empty());
}

TEST_F(UnzipTest, ForgedEntryCountEndsWithTheDirectory) {
  ASSERT_TRUE(
      ziptest::WriteZip(zip_, {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}));
  // The end record (the last 22 bytes without a comment) claims 60000 entries.
  std::string bytes = ReadFile(zip_);
  size_t eocd = bytes.size() - 22;
  ASSERT_EQ(bytes.substr(eocd, 4), std::string("PK\x05\x06"));
  // In the end record, offsets 8 and 10 hold this disk's entry count and the total entry count,
  // both little-endian 16-bit.
  for (size_t at : {eocd + 8, eocd + 10}) {
    bytes[at] = static_cast<char>(60000 & 0xFF);
    bytes[at + 1] = static_cast<char>(60000 >> 8);
  }
  WriteFile(zip_, bytes);
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_TRUE(a) << err;
  unzip::ZipEntry count;
  ASSERT_TRUE(a->GetItem(-1, &count, &err));
  EXPECT_EQ(count.index, 60000);
  unzip::ZipEntry e;
  // Walking toward 59999 fails after entry 1, so GoTo sets the count to its position plus one,
  // which is 2.
  EXPECT_FALSE(a->GetItem(59999, &e, &err));
  EXPECT_EQ(a->count(), 2);
  EXPECT_TRUE(a->GetItem(1, &e, &err));
  EXPECT_EQ(e.name, "b.txt");
  // The entries present are installed; the missing ones count as one failure, not 59998.
  EXPECT_FALSE(unzip::ExtractAll(zip_, root_.string(), &err));
  EXPECT_EQ(ReadFile(root_ / "a.txt"), "a");
  EXPECT_EQ(ReadFile(root_ / "b.txt"), "b");
}

TEST_F(UnzipTest, ExtractAllReportsFirstFailureAndGoesOn) {
  ASSERT_TRUE(
      ziptest::WriteZip(zip_, {{.name = "a/..", .data = "x"}, {.name = "ok.txt", .data = "ok"}}));
  std::string err;
  // "a/.." fails first and its text goes into err. ok.txt is still extracted after it.
  EXPECT_FALSE(unzip::ExtractAll(zip_, root_.string(), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ReadFile(root_ / "ok.txt"), "ok");
}

}  // namespace

// Entry names are raw bytes and may hold a NUL; the operating system's calls stop reading a name
// there, so "..<NUL>x" must not be walked as "..".
TEST_F(UnzipTest, NulByteInANameCannotLeaveTheRoot) {
  ASSERT_TRUE(ziptest::WriteZip(
      zip_, {{.name = "..@x/evil.dll", .data = "1"}, {.name = "ok@/good.dll", .data = "2"}}));
  std::string bytes = ReadFile(zip_);
  // Each '@' byte in the archive becomes NUL, so the stored names become "..\0x/evil.dll" and
  // "ok\0/good.dll". GetItem cuts them to ".." (then made safe) and "ok".
  for (size_t at = bytes.find('@'); at != std::string::npos; at = bytes.find('@', at)) {
    bytes[at] = '\0';
  }
  WriteFile(zip_, bytes);
  ExtractAll();
  // A target name handed in by a caller is checked as well.
  {
    std::string err;
    auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
    ASSERT_TRUE(a) << err;
    // The target here comes from the caller, not from GetItem, so it reaches Extract with its NUL
    // intact. The test expects it refused.
    EXPECT_FALSE(a->Extract(1, std::string("..\0x/evil.dll", 13), &err));
    EXPECT_FALSE(a->Extract(1, std::string("sub/..\0/evil.dll", 17), &err));
  }
  EXPECT_FALSE(fs::exists(top_ / "evil.dll"));
  EXPECT_TRUE(Listing(outside_).empty());
  // Nothing may appear beside the two folders and the archive in the temporary top folder.
  for (auto& e : fs::directory_iterator(top_)) {
    std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "app" || n == "outside" || n == "pkg.zip") << n;
  }
}

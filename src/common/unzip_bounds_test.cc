// Archives that would write far more than they hold: refused whole before anything is written.
#include "common/unzip_bounds.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "common/unzip_layer.h"
#include "platform/disk_space.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;

namespace {

void Put16(std::string* s, uint32_t v) {
  for (int i = 0; i < 2; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One deflated member of `inflated` zero bytes, named by `names` central-directory entries that
// all point at its single local header: the overlapping-entries bomb.
std::string OverlapBomb(const std::vector<std::string>& names, size_t inflated) {
  std::string plain(inflated, '\0');
  uLongf bound = compressBound(static_cast<uLong>(inflated));
  std::string packed(bound, '\0');
  z_stream zs = {};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  deflate(&zs, Z_FINISH);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(plain.data()), plain.size());

  auto header = [&](std::string* s, const std::string& name) {
    Put16(s, 20);  // version needed
    Put16(s, 0);   // flags
    Put16(s, 8);   // deflate
    Put32(s, 0);   // time and date
    Put32(s, crc);
    Put32(s, static_cast<uint32_t>(packed.size()));
    Put32(s, static_cast<uint32_t>(inflated));
    Put16(s, static_cast<uint32_t>(name.size()));
    Put16(s, 0);  // extra
  };
  std::string zip;
  Put32(&zip, 0x04034b50);
  header(&zip, names[0]);
  zip += names[0] + packed;
  std::string dir;
  for (const std::string& name : names) {
    Put32(&dir, 0x02014b50);
    Put16(&dir, 20);  // made by
    header(&dir, name);
    Put16(&dir, 0);  // comment
    Put16(&dir, 0);  // disk
    Put16(&dir, 0);  // internal attributes
    Put32(&dir, 0);  // external attributes
    Put32(&dir, 0);  // local header offset: the same for all
    dir += name;
  }
  std::string end;
  Put32(&end, 0x06054b50);
  Put32(&end, 0);  // disks
  Put16(&end, static_cast<uint32_t>(names.size()));
  Put16(&end, static_cast<uint32_t>(names.size()));
  Put32(&end, static_cast<uint32_t>(dir.size()));
  Put32(&end, static_cast<uint32_t>(zip.size()));
  Put16(&end, 0);
  return zip + dir + end;
}

class UnzipBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.path() / "app";
    fs::create_directories(root_);
    zip_ = (tree_.path() / "pkg.zip").string();
  }
  bool RootIsEmpty() { return fs::is_empty(root_); }
  testsupport::TempTree tree_{"unzip_bounds_test"};
  fs::path root_;
  std::string zip_;
};

TEST_F(UnzipBoundsTest, EntriesSharingCompressedDataAreRefusedBeforeWriting) {
  // 50 names over one 8 MiB member (about 8 KB compressed) would write 400 MiB.
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) names.push_back("f" + std::to_string(i) + ".bin");
  std::ofstream(zip_, std::ios::binary) << OverlapBomb(names, 8 << 20);
  ASSERT_LT(fs::file_size(zip_), 100000u);

  std::string err;
  EXPECT_EQ(unzip::UnzipArchive::Open(zip_, root_.string(), &err), nullptr);
  EXPECT_NE(err.find("share their compressed data"), std::string::npos) << err;
  EXPECT_FALSE(unzip::ExtractAll(zip_, root_.string(), &err));
  EXPECT_TRUE(RootIsEmpty());

  // The same member named once is an ordinary archive.
  std::ofstream(zip_, std::ios::binary | std::ios::trunc) << OverlapBomb({"one.bin"}, 1 << 20);
  EXPECT_TRUE(unzip::ExtractAll(zip_, root_.string(), &err)) << err;
  EXPECT_EQ(fs::file_size(root_ / "one.bin"), 1u << 20);
}

TEST_F(UnzipBoundsTest, DeclaredSizesBeyondTheFreeSpaceAreRefusedBeforeWriting) {
  platform::DiskSpace space;
  std::string err;
  ASSERT_TRUE(platform::GetDiskSpace(root_.string(), &space, &err)) << err;
  // Entries whose declared sizes together exceed the free space (each just under 4 GiB, the most
  // a plain entry can declare), behind a small honest one that must not be written either.
  const uint64_t each = 0xFFFF0000u;
  std::vector<ziptest::Entry> entries = {{.name = "small.txt", .data = "hello"}};
  for (uint64_t i = 0; i <= space.available / each; ++i) {
    entries.push_back(
        {.name = "big" + std::to_string(i), .data = "x", .raw = true, .declared_size = each});
  }
  ASSERT_TRUE(ziptest::WriteZip(zip_, entries));
  EXPECT_EQ(unzip::UnzipArchive::Open(zip_, root_.string(), &err), nullptr);
  EXPECT_NE(err.find("free"), std::string::npos) << err;
  EXPECT_TRUE(RootIsEmpty());

  // What fits is opened; the margin is part of the need.
  unzip::ArchiveLayout fits{.files = 1, .declared_bytes = 5};
  EXPECT_TRUE(unzip::CheckArchiveFits(fits, root_.string(), &err)) << err;
  unzip::ArchiveLayout tight{.files = 1, .declared_bytes = space.available - 1};
  EXPECT_FALSE(unzip::CheckArchiveFits(tight, root_.string(), &err));
  // A root that does not exist yet is measured where it would be made.
  EXPECT_TRUE(unzip::CheckArchiveFits(fits, (root_ / "new" / "folder").string(), &err)) << err;
}

TEST_F(UnzipBoundsTest, ArchiveWithoutEntriesInstallsNothingAndSucceeds) {
  // The end record alone: an archive with no entries.
  std::string empty;
  Put32(&empty, 0x06054b50);
  empty.append(18, '\0');
  std::ofstream(zip_, std::ios::binary) << empty;
  std::string err;
  auto a = unzip::UnzipArchive::Open(zip_, root_.string(), &err);
  ASSERT_NE(a, nullptr) << err;
  EXPECT_EQ(a->count(), 0);
  a.reset();
  EXPECT_TRUE(unzip::ExtractAll(zip_, root_.string(), &err)) << err;
  EXPECT_TRUE(RootIsEmpty());

  // Not every short file is an empty archive.
  std::ofstream(zip_, std::ios::binary | std::ios::trunc) << empty.substr(0, 21);
  EXPECT_EQ(unzip::UnzipArchive::Open(zip_, root_.string(), &err), nullptr);
  empty[10] = 1;  // one entry claimed
  std::ofstream(zip_, std::ios::binary | std::ios::trunc) << empty;
  EXPECT_EQ(unzip::UnzipArchive::Open(zip_, root_.string(), &err), nullptr);
}

}  // namespace

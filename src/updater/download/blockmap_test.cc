/*
 * Tests the block map writer, reader and file reader. The fixture writes a 300000-byte
 * pseudo-random package with the default marker planted at offset 100000, then makes and
 * serializes its map with the default parameters. Each test works on copies of those bytes.
 * Hostile maps differ from them in one little-endian field, patched at its header or entry offset,
 * and each must be refused with a recognizable piece of its reason.
 */
#include "updater/download/blockmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include "common/testing/test_support.h"
#include "updater/download/md5.h"

namespace tamu {
namespace {

using testsupport::RandomBytes;

// Overwrites `bytes` bytes at `at` with v, lowest byte first, in place; s must already reach at +
// bytes.
void Put(std::string* s, size_t at, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

class BlockMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = RandomBytes(300000, 1);
    // Plants the marker so the map must start a chunk exactly there.
    package_.replace(100000, 4, "PK\x03\x04");
    path_ = dir_.str() + "/2.1.0.zip";
    testsupport::WriteFile(path_, package_);
    std::string err;
    ASSERT_TRUE(
        MakeBlockMap(path_, kDefaultChunkParams, kDefaultMapHashBytes, nullptr, &map_, &err))
        << err;
    bytes_ = WriteBlockMap(map_);
  }

  testsupport::TempTree dir_;
  std::string package_, path_, bytes_;
  BlockMap map_;
};

TEST_F(BlockMapTest, WrittenAndReadBack) {
  MD5_CTX md5;
  md5.Update(package_.data(), package_.size());
  const std::string digest = md5.FinalHex();
  EXPECT_EQ(map_.packageLength, package_.size());
  EXPECT_EQ(map_.md5Hex(), digest);
  // Enough chunks that the cases below can alter chunk 1 and a last chunk distinct from the first.
  ASSERT_GE(map_.count(), 10u);
  // The marker begins a chunk.
  uint64_t at = 0;
  size_t i = 0;
  while (at < 100000) at += map_.lengths[i++];
  EXPECT_EQ(at, 100000u);

  EXPECT_EQ(bytes_.substr(0, 8), "QORUBMAP");
  // The default maximum 65535 needs a 2-byte length field, so each entry is 2 + 8 bytes.
  EXPECT_EQ(bytes_.size(), kBlockMapHeaderBytes + map_.count() * (2 + kDefaultMapHashBytes));
  BlockMap back;
  std::string why;
  ASSERT_TRUE(ReadBlockMap(bytes_, &back, &why)) << why;
  EXPECT_EQ(back.lengths, map_.lengths);
  EXPECT_EQ(back.hashes, map_.hashes);
  EXPECT_EQ(WriteBlockMap(back), bytes_);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.params.marker), 4), "PK\x03\x04");
  EXPECT_TRUE(back.Describes(package_.size(), digest));
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_TRUE(back.Describes(package_.size(), upper));
  EXPECT_FALSE(back.Describes(package_.size() + 1, digest));
  EXPECT_FALSE(back.Describes(package_.size(), std::string(32, '0')));
  EXPECT_FALSE(back.Describes(package_.size(), ""));
}

// Every field a hostile server could set is refused with its reason, before anything is
// allocated for it.
TEST_F(BlockMapTest, RefusesAHostileMap) {
  const size_t n = map_.count();
  const size_t entry = 2 + kDefaultMapHashBytes;
  const size_t lastEntry = kBlockMapHeaderBytes + (n - 1) * entry;
  // Copies the sound bytes and patches one field, so each case has a single changed field.
  auto with = [&](size_t at, uint64_t v, size_t bytes) {
    std::string s = bytes_;
    Put(&s, at, v, bytes);
    return s;
  };
  // Offsets follow the reader's layout: 8 version, 10 algorithm, 11 hash length, 12, 16 and 20 the
  // lengths, 24 and 25 mask bits, 26 marker length, 27 reserved, 36 count, 40 package length. A
  // length of n * max + 1 needs n + 1 chunks, one more than the map has.
  struct Case {
    const char* why;  // a piece of the reason
    std::string bytes;
  } cases[] = {
      {"shorter than a block map header", bytes_.substr(0, 63)},
      {"not a block map", "XORUBMAP" + bytes_.substr(8)},
      {"unknown block map version 2", with(8, 2, 2)},
      {"unknown hash algorithm 2", with(10, 2, 1)},
      {"hash length 7", with(11, 7, 1)},
      {"hash length 33", with(11, 33, 1)},
      {"minimum chunk length 63", with(12, 63, 4)},
      {"not in order", with(16, 100, 4)},
      {"maximum chunk length", with(20, kMaxChunkLimit + 1, 4)},
      {"mask bits", with(24, 60, 1)},
      {"marker of 9 bytes", with(26, 9, 1)},
      {"reserved header bytes", with(27, 1, 1)},
      {"reserved header bytes", with(34, 1, 1)},  // past the 4 marker bytes
      {"package length is zero", with(40, 0, 8)},
      {"do not hold a header and 4294967295 chunks", with(36, 0xffffffff, 4)},
      {"do not hold a header", bytes_ + "x"},
      {"do not hold a header", bytes_.substr(0, bytes_.size() - 1)},
      {"cannot make", with(40, n * kDefaultChunkParams.maxLength + 1, 8)},
      {"chunk 0: length zero", with(kBlockMapHeaderBytes, 0, 2)},
      {"chunk 1: length 255 below the minimum 256", with(kBlockMapHeaderBytes + entry, 255, 2)},
      {"above the maximum 65534",
       [&] {
         std::string s = with(20, 65534, 4);  // same field width, a lower maximum
         // Chunk 0 becomes 65535, one above the lowered maximum, so the per-chunk bound is what
         // refuses it.
         Put(&s, kBlockMapHeaderBytes, 65535, 2);
         return s;
       }()},
      {"add up to", with(40, package_.size() + 1, 8)},
      {"add up to", with(lastEntry, map_.lengths[n - 1] - 1, 2)},
  };
  for (const Case& c : cases) {
    BlockMap m;
    std::string why;
    EXPECT_FALSE(ReadBlockMap(c.bytes, &m, &why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << "wanted \"" << c.why << "\", got: " << why;
  }
  // The last chunk alone may be shorter than the minimum.
  BlockMap m;
  std::string why;
  std::string shortLast = with(lastEntry, 1, 2);
  // Lowers the package length by as much as the last chunk shrank, so the sum still matches and
  // only the minimum rule is exercised.
  Put(&shortLast, 40, package_.size() - map_.lengths[n - 1] + 1, 8);
  EXPECT_TRUE(ReadBlockMap(shortLast, &m, &why)) << why;
}

TEST_F(BlockMapTest, ReadsOnlyARegularFileWithinTheLimit) {
  const std::string mapPath = path_ + ".blockmap";
  testsupport::WriteFile(mapPath, bytes_);
  BlockMap m;
  std::string why;
  // The limit is inclusive: exactly the file's size passes, and one byte less is refused.
  EXPECT_TRUE(ReadBlockMapFile(mapPath, bytes_.size(), &m, &why)) << why;
  EXPECT_FALSE(ReadBlockMapFile(mapPath, bytes_.size() - 1, &m, &why));
  EXPECT_NE(why.find("larger than"), std::string::npos) << why;
  // A FIFO in the map's place is refused at once instead of waiting for a writer.
  const std::string fifo = dir_.str() + "/fifo.blockmap";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadBlockMapFile(fifo, 1 << 20, &m, &why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_FALSE(ReadBlockMapFile(dir_.str() + "/none", 1 << 20, &m, &why));
}

// The width of the length field follows the maximum: a map with longer chunks has longer fields.
TEST(BlockMap, LengthFieldFollowsTheMaximum) {
  // Each byte boundary: 65536 is the first value that needs three bytes, and kMaxChunkLimit,
  // 0x400000, still needs three.
  EXPECT_EQ(LengthFieldBytes(255), 1u);
  EXPECT_EQ(LengthFieldBytes(65535), 2u);
  EXPECT_EQ(LengthFieldBytes(65536), 3u);
  EXPECT_EQ(LengthFieldBytes(kMaxChunkLimit), 3u);
}

}  // namespace
}  // namespace tamu

#include "updater/download/content_chunker.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/testing/test_support.h"
#include "updater/download/md5.h"

namespace tamu {
namespace {

using testsupport::RandomBytes;

// The chunk lengths of `data`, cut in memory.
std::vector<size_t> Lengths(const std::string& data, const ChunkParams& p = kDefaultChunkParams) {
  std::vector<size_t> out;
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t pos = 0; pos < data.size();) {
    out.push_back(CutPoint(d + pos, data.size() - pos, p));
    pos += out.back();
  }
  return out;
}

// The chunks of `data` as (offset, bytes).
std::vector<std::pair<size_t, std::string>> Chunks(const std::string& data) {
  std::vector<std::pair<size_t, std::string>> out;
  size_t pos = 0;
  for (size_t len : Lengths(data)) {
    out.push_back({pos, data.substr(pos, len)});
    pos += len;
  }
  return out;
}

// Bytes of `now` in chunks that `before` does not have.
size_t NewChunkBytes(const std::string& before, const std::string& now) {
  std::set<std::string> had;
  for (auto& c : Chunks(before)) had.insert(c.second);
  size_t bytes = 0;
  for (auto& c : Chunks(now))
    if (!had.count(c.second)) bytes += c.second.size();
  return bytes;
}

// Published maps were cut with this rule: any change to the gear table, the masks or the window
// makes every client cut its base differently and find nothing in it.
TEST(ContentChunker, TheCuttingRuleStaysAsPublished) {
  EXPECT_EQ(GearTable()[0], 18129129032446813714ull);
  EXPECT_EQ(GearTable()[255], 4594385288019150385ull);
  std::vector<size_t> lengths = Lengths(RandomBytes(1 << 20, 1));
  lengths.resize(6);
  EXPECT_EQ(lengths, (std::vector<size_t>{21409, 23609, 20232, 23213, 24753, 17587}));
}

TEST(ContentChunker, LengthsStayWithinTheBounds) {
  const ChunkParams p = kDefaultChunkParams;
  std::string dense;  // a marker every 100 bytes must not make chunks shorter than the minimum
  while (dense.size() < 300000) dense += "PK\x03\x04" + RandomBytes(96, dense.size());
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"random", RandomBytes(3 << 20, 2)},
      {"zeros (no position qualifies)", std::string(1 << 20, '\0')},
      {"dense markers", dense},
      {"shorter than the minimum", RandomBytes(100, 3)},
      {"one byte", "x"},
  };
  for (const Case& c : cases) {
    const std::vector<size_t> lengths = Lengths(c.data, p);
    size_t sum = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      sum += lengths[i];
      EXPECT_LE(lengths[i], p.maxLength) << c.what << " chunk " << i;
      if (i + 1 < lengths.size()) {
        EXPECT_GE(lengths[i], p.minLength) << c.what << " chunk " << i;
      }
    }
    EXPECT_EQ(sum, c.data.size()) << c.what;
  }
  EXPECT_EQ(Lengths(std::string(1 << 20, '\0')).front(), p.maxLength);
}

// An insertion or a removal moves the cuts around it only: further on, the chunks are those of
// the original, at shifted offsets.
TEST(ContentChunker, AnEditChangesOnlyTheChunksAroundIt) {
  const std::string a = RandomBytes(4 << 20, 4);
  const std::string inserted = a.substr(0, 70000) + RandomBytes(333, 5) + a.substr(70000);
  const std::string removed = a.substr(0, 90000) + a.substr(91234);
  const size_t chunk = kDefaultChunkParams.normalLength + 4096;  // the usual length
  EXPECT_LT(NewChunkBytes(a, inserted), 2 * chunk);
  EXPECT_LT(NewChunkBytes(a, removed), 2 * chunk);
  EXPECT_EQ(NewChunkBytes(a, a), 0u);
}

// In a ZIP package every local header begins a chunk: a file replaced by another of a different
// length changes exactly its own bytes' chunks.
TEST(ContentChunker, AReplacedFileChangesOnlyItsOwnChunks) {
  std::vector<std::string> files;
  for (int i = 0; i < 60; ++i) files.push_back("PK\x03\x04" + RandomBytes(20000 + i * 997, 10 + i));
  auto join = [](const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
  };
  const std::string before = join(files);
  files[17] = "PK\x03\x04" + RandomBytes(41000, 99);
  EXPECT_EQ(NewChunkBytes(before, join(files)), files[17].size());
}

// Reading the file in pieces cuts it exactly as cutting it whole does, whatever the piece size.
TEST(ContentChunker, CutFileMatchesTheWholeBufferCut) {
  testsupport::TempTree dir;
  std::string data = RandomBytes(600000, 6);
  for (size_t at : {1000u, 65535u, 65536u, 200001u}) data.replace(at, 4, "PK\x03\x04");
  const std::string path = dir.str() + "/pkg";
  testsupport::WriteFile(path, data);
  MD5_CTX md5;
  md5.Update(data.data(), data.size());
  const std::string digest = md5.FinalHex();
  for (size_t piece : {4096u, 5003u, 1u << 20}) {
    std::vector<size_t> got;
    std::string md5Hex, err;
    CutOptions options;
    options.readBytes = piece;
    options.md5Hex = &md5Hex;
    uint64_t expect = 0;
    ASSERT_TRUE(CutFile(
        path, kDefaultChunkParams,
        [&](const Chunk& c) {
          EXPECT_EQ(c.offset, expect);
          expect += c.length;
          got.push_back(c.length);
          return true;
        },
        options, &err))
        << err;
    EXPECT_EQ(got, Lengths(data)) << "piece " << piece;
    EXPECT_EQ(md5Hex, digest);
  }
}

TEST(ContentChunker, RefusesWhatItCannotCut) {
  testsupport::TempTree dir;
  std::string why;
  EXPECT_TRUE(CheckChunkParams(kDefaultChunkParams, &why)) << why;
  struct Case {
    const char* what;
    ChunkParams p;
  } cases[] = {
      {"minimum below the hash window", {63, 1024, 4096, 14, 10}},
      {"normal below minimum", {2048, 1024, 4096, 14, 10}},
      {"maximum below normal", {256, 8192, 4096, 14, 10}},
      {"maximum above the limit", {256, 8192, kMaxChunkLimit + 1, 14, 10}},
      {"no loose bits", {256, 8192, 65535, 14, 0}},
      {"strict looser than loose", {256, 8192, 65535, 10, 14}},
      {"more bits than the hash", {256, 8192, 65535, 49, 14}},
      {"marker too long", {256, 8192, 65535, 14, 10, 9}},
  };
  for (const Case& c : cases) EXPECT_FALSE(CheckChunkParams(c.p, &why)) << c.what;
  std::string err;
  auto none = [](const Chunk&) { return true; };
  EXPECT_FALSE(CutFile(dir.str() + "/missing", kDefaultChunkParams, none, {}, &err));
  EXPECT_FALSE(CutFile(dir.str(), kDefaultChunkParams, none, {}, &err));
  EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
}

}  // namespace
}  // namespace tamu

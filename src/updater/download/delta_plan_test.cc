#include "updater/download/delta_plan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"

namespace tamu {
namespace {

using testsupport::RandomBytes;

namespace fs = std::filesystem;

// A package shaped like a ZIP: files that each begin with a local header's signature.
std::string File(size_t n, uint64_t seed) { return "PK\x03\x04" + RandomBytes(n - 4, seed); }

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += p;
  return s;
}

struct Versions {
  const char* what;
  std::string base, package;
  uint64_t changed;  // bytes of the package that the base does not hold
  size_t edits;      // places where they differ
};

Versions ZipLike() {
  std::vector<std::string> files;
  for (int i = 0; i < 120; ++i) files.push_back(File(20000 + (i * 7919) % 40000, i));
  Versions v{"files changed, added and removed", Join(files), "", 0, 0};
  for (int i : {3, 40, 41, 90}) {  // changed, with new lengths
    files[i] = File(files[i].size() + 777 * i % 5000, 1000 + i);
    v.changed += files[i].size();
  }
  for (int i : {7, 60}) {  // added
    files.insert(files.begin() + i, File(33333, 2000 + i));
    v.changed += 33333;
  }
  files.erase(files.begin() + 100);  // removed
  v.package = Join(files);
  v.edits = 6;
  return v;
}

Versions EditedData() {
  const std::string a = RandomBytes(3 << 20, 7);
  Versions v{"data with bytes inserted, overwritten and removed", a, "", 0, 3};
  const std::string ins = RandomBytes(1000, 8), over = RandomBytes(5000, 9);
  v.package = a.substr(0, 100000) + ins + a.substr(100000, 1400000) + over +
              a.substr(1505000, 900000) + a.substr(2450000);
  v.changed = ins.size() + over.size();
  return v;
}

Versions RepeatedContent() {
  // Equal chunks inside one file (runs of zeros cut at the maximum) must not break the copies
  // into pieces: a copy goes on in the base where the last one ended.
  const std::string zeros(400000, '\0');
  const std::string a = RandomBytes(300000, 10) + zeros + RandomBytes(300000, 11) + zeros;
  return {"an unchanged package with repeated content", a, a, 0, 0};
}

// The plan, the copies and the fetched ranges (taken from the package itself, as a server
// would send them) rebuild the package byte for byte, fetching little more than what changed.
TEST(DeltaPlan, RebuildsThePackage) {
  for (const Versions& v : {ZipLike(), EditedData(), RepeatedContent()}) {
    SCOPED_TRACE(v.what);
    testsupport::TempTree dir;
    const std::string base = dir.str() + "/base.zip", pkg = dir.str() + "/new.zip",
                      out = dir.str() + "/update.td";
    testsupport::WriteFile(base, v.base);
    testsupport::WriteFile(pkg, v.package);
    testsupport::WriteFile(out, "left over from an earlier run, longer than nothing at all");
    BlockMap map;
    DeltaPlan plan;
    std::string err;
    ASSERT_TRUE(MakeBlockMap(pkg, kDefaultChunkParams, kDefaultMapHashBytes, nullptr, &map, &err));
    ASSERT_TRUE(PlanDelta(base, map, {}, &plan, &err)) << err;
    ASSERT_TRUE(WriteCopies(base, plan, out, nullptr, &err)) << err;

    std::string rebuilt = testsupport::ReadFile(out);
    ASSERT_EQ(rebuilt.size(), v.package.size());
    uint64_t spread = 0;
    for (const auto& connection : plan.connections) {
      for (const ByteRange& r : connection) {
        rebuilt.replace(r.offset, r.length, v.package, r.offset, r.length);
        spread += r.length;
      }
    }
    EXPECT_TRUE(rebuilt == v.package);
    EXPECT_EQ(spread, plan.fetchBytes);
    EXPECT_EQ(plan.copyBytes + plan.fetchBytes, v.package.size());
    // At most about one chunk more than the changed bytes per place of change.
    EXPECT_GE(plan.fetchBytes, v.changed);
    EXPECT_LE(plan.fetchBytes, v.changed + v.edits * (kDefaultChunkParams.normalLength + 8192));
    if (v.changed == 0) {
      EXPECT_EQ(plan.copies.size(), 1u);
    }
  }
}

// The fetches spread over the connections by bytes, each connection's ranges in package order;
// a connection is opened only for enough bytes.
TEST(DeltaPlan, SpreadsTheFetchesOverTheConnections) {
  BlockMap map;
  map.params = kDefaultChunkParams;
  for (int i = 0; i < 400; ++i) map.lengths.push_back(10000 + i);
  for (uint32_t l : map.lengths) map.packageLength += l;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> fetched;  // [first, last) chunk indices
    size_t connections;
  } cases[] = {
      {"nothing to fetch", {}, 0},
      {"less than one connection's worth", {{5, 7}, {200, 201}}, 1},
      {"two connections' worth", {{1, 4}, {50, 80}, {300, 330}, {399, 400}}, 2},
      {"everything", {{0, 400}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> found(map.count(), true);
    for (auto [first, last] : c.fetched)
      std::fill(found.begin() + first, found.begin() + last, false);
    std::vector<uint64_t> from(map.count(), 0);
    uint64_t at = 0;
    for (size_t i = 0; i < map.count(); ++i) from[i] = at, at += map.lengths[i];
    DeltaPlan plan;
    BuildPlan(map, found, from, {}, &plan);
    ASSERT_EQ(plan.connections.size(), c.connections);
    // Laid end to end, the connections' ranges are the fetches again.
    std::vector<ByteRange> joined;
    for (const auto& connection : plan.connections) {
      uint64_t bytes = 0;
      for (const ByteRange& r : connection) {
        bytes += r.length;
        if (!joined.empty() && joined.back().offset + joined.back().length == r.offset)
          joined.back().length += r.length;
        else
          joined.push_back(r);
      }
      EXPECT_LE(bytes, plan.fetchBytes / c.connections + 1);
      EXPECT_GE(bytes, plan.fetchBytes / c.connections);
    }
    EXPECT_EQ(joined, plan.fetches);
  }
}

// Merging across a gap fetches the gap instead of copying it: the copies inside go, and copies
// and fetches still cover the package exactly once.
TEST(DeltaPlan, MergesAcrossSmallGaps) {
  BlockMap map;
  map.params = kDefaultChunkParams;
  map.lengths = {1000, 1000, 1000, 3000, 1000, 1000, 1000};
  map.packageLength = 9000;
  // fetch, copy (1000), fetch, copy (3000), fetch, copy, copy
  const std::vector<bool> found = {false, true, false, true, false, true, true};
  const std::vector<uint64_t> from = {0, 50000, 0, 60000, 0, 70000, 71000};
  struct Case {
    uint64_t gap;
    std::vector<ByteRange> fetches;
    size_t copies;
  } cases[] = {
      {0, {{0, 1000}, {2000, 1000}, {6000, 1000}}, 3},
      {1000, {{0, 3000}, {6000, 1000}}, 2},
      {3000, {{0, 7000}}, 1},
  };
  for (const Case& c : cases) {
    PlanOptions options;
    options.mergeGap = c.gap;
    DeltaPlan plan;
    BuildPlan(map, found, from, options, &plan);
    EXPECT_EQ(plan.fetches, c.fetches) << "gap " << c.gap;
    EXPECT_EQ(plan.copies.size(), c.copies) << "gap " << c.gap;
    EXPECT_EQ(plan.copyBytes + plan.fetchBytes, map.packageLength) << "gap " << c.gap;
  }
}

TEST(DeltaPlan, FailsCleanlyOnABadBaseOrOutput) {
  testsupport::TempTree dir;
  const std::string base = dir.str() + "/base", pkg = dir.str() + "/pkg";
  testsupport::WriteFile(base, RandomBytes(200000, 1));
  testsupport::WriteFile(pkg, RandomBytes(100000, 1) + RandomBytes(50000, 2));
  BlockMap map;
  DeltaPlan plan;
  std::string err;
  ASSERT_TRUE(MakeBlockMap(pkg, kDefaultChunkParams, kDefaultMapHashBytes, nullptr, &map, &err));
  EXPECT_FALSE(PlanDelta(dir.str() + "/none", map, {}, &plan, &err));
  // A map whose parameters cut the base very fine is not followed into unbounded memory.
  BlockMap fine;
  ASSERT_TRUE(MakeBlockMap(pkg, {64, 64, 128, 1, 1}, kDefaultMapHashBytes, nullptr, &fine, &err));
  PlanOptions bounded;
  bounded.maxBaseChunks = 1000;
  EXPECT_FALSE(PlanDelta(base, fine, bounded, &plan, &err));
  EXPECT_NE(err.find("into more than 1000 chunks"), std::string::npos) << err;
  ASSERT_TRUE(PlanDelta(base, map, {}, &plan, &err)) << err;
  ASSERT_GT(plan.copyBytes, 0u);

  // Nothing is written through a link in the output's place.
  const std::string target = dir.str() + "/elsewhere", out = dir.str() + "/update.td";
  testsupport::WriteFile(target, "keep");
  fs::create_symlink(target, out);
  EXPECT_FALSE(WriteCopies(base, plan, out, nullptr, &err));
  EXPECT_EQ(testsupport::ReadFile(target), "keep");
  fs::remove(out);
  // A base cut short since it was planned: the copy fails instead of writing what is not there.
  fs::resize_file(base, 1000);
  EXPECT_FALSE(WriteCopies(base, plan, out, nullptr, &err));
  EXPECT_NE(err.find("ends before"), std::string::npos) << err;
  // A stop asked for ends the copy.
  testsupport::WriteFile(base, RandomBytes(200000, 1));
  EXPECT_FALSE(WriteCopies(
      base, plan, out, [] { return true; }, &err));
  EXPECT_EQ(err, "stopped");
}

}  // namespace
}  // namespace tamu

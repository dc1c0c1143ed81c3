// libFuzzer target: ReadBlockMap on arbitrary bytes (a map from a hostile server). An accepted
// map must be exactly what the writer makes of it, its chunks must add up within the bounds,
// and the planner and the cutter must handle whatever parameters it carries.
#include <cstdlib>
#include <string>

#include "updater/download/blockmap.h"
#include "updater/download/delta_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  tamu::BlockMap map;
  std::string why;
  if (!tamu::ReadBlockMap(input, &map, &why)) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (tamu::WriteBlockMap(map) != input) std::abort();
  if (map.hashes.size() != map.count() * map.hashBytes) std::abort();
  uint64_t sum = 0;
  for (size_t i = 0; i < map.count(); ++i) {
    const uint32_t len = map.lengths[i];
    if (len == 0 || len > map.params.maxLength) std::abort();
    if (i + 1 < map.count() && len < map.params.minLength) std::abort();
    sum += len;
  }
  if (sum != map.packageLength) std::abort();

  // A plan from verdicts taken from the hashes: copies and fetches tile the package.
  std::vector<bool> found(map.count());
  std::vector<uint64_t> from(map.count());
  for (size_t i = 0; i < map.count(); ++i) {
    found[i] = map.hash(i)[0] & 1;
    from[i] = map.hash(i)[1] * 4096ull;
  }
  tamu::PlanOptions options;
  options.mergeGap = map.hash(0)[2];
  tamu::DeltaPlan plan;
  tamu::BuildPlan(map, found, from, options, &plan);
  if (plan.copyBytes + plan.fetchBytes != map.packageLength) std::abort();
  uint64_t spread = 0;
  for (const auto& connection : plan.connections)
    for (const tamu::ByteRange& r : connection) spread += r.length;
  if (spread != plan.fetchBytes || plan.connections.size() > tamu::kDeltaConnections) std::abort();

  // The cutter with the map's parameters over the input itself.
  for (size_t pos = 0; pos < size;) {
    const size_t len = tamu::CutPoint(data + pos, size - pos, map.params);
    if (len == 0 || len > map.params.maxLength) std::abort();
    pos += len;
  }
  return 0;
}

// update-blockmap PACKAGE
//   Writes PACKAGE.blockmap, the block map a client needs to fetch only the changed parts of
//   PACKAGE (docs/download.md, "Block maps"): replaced atomically, so a reader never sees half a
//   map. Prints the map's name, its chunk count and size.
// update-blockmap --plan BASE MAP [--merge-gap BYTES]
//   Shows what a client holding BASE would do with MAP: bytes copied from BASE, byte ranges
//   fetched (ranges at most BYTES apart merged; default 512, what a request costs), and how they
//   spread over the connections. For checking a release before it goes out, and for the delta
//   benchmark.
//
// Exit status 0 on success, 1 on failure (the reason on standard error), 2 for a usage error.
// SIGTERM, SIGINT and SIGHUP end it in order: nothing half written stays behind.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/usage.h"
#include "platform/file_content.h"
#include "platform/termination_signals.h"
#include "updater/download/blockmap.h"
#include "updater/download/delta_plan.h"

namespace {

const char kUsage[] =
    "usage: update-blockmap PACKAGE\n"
    "       update-blockmap --plan BASE MAP [--merge-gap BYTES]\n";

// A map read for --plan: far above any real one, low enough that a stray file is not read whole.
constexpr uint64_t kMaxMapFileBytes = 256ull << 20;

int Fail(const std::string& what) {
  std::fprintf(stderr, "update-blockmap: %s\n", what.c_str());
  return 1;
}

int MakeMap(const std::string& package, platform::TerminationSignals& signals) {
  auto stop = [&] { return signals.Wait(0) > 0; };
  tamu::BlockMap map;
  std::string err;
  if (!tamu::MakeBlockMap(package, tamu::kDefaultChunkParams, tamu::kDefaultMapHashBytes, stop,
                          &map, &err))
    return Fail(err);
  const std::string bytes = tamu::WriteBlockMap(map);
  const std::string path = package + ".blockmap";
  if (!platform::WriteFileAtomically(path, bytes, &err)) return Fail(err);
  std::printf("%s: %zu chunks, %zu bytes\n", path.c_str(), map.count(), bytes.size());
  return 0;
}

int ShowPlan(const std::string& base, const std::string& mapPath, uint64_t mergeGap,
             platform::TerminationSignals& signals) {
  tamu::BlockMap map;
  std::string err;
  if (!tamu::ReadBlockMapFile(mapPath, kMaxMapFileBytes, &map, &err)) return Fail(err);
  tamu::PlanOptions options;
  options.mergeGap = mergeGap;
  options.stop = [&] { return signals.Wait(0) > 0; };
  tamu::DeltaPlan plan;
  if (!tamu::PlanDelta(base, map, options, &plan, &err)) return Fail(err);
  const size_t w = tamu::LengthFieldBytes(map.params.maxLength);
  std::printf("package-bytes %llu\n", static_cast<unsigned long long>(map.packageLength));
  std::printf("map-bytes %zu\n", tamu::kBlockMapHeaderBytes + map.count() * (w + map.hashBytes));
  std::printf("chunks %zu\nbase-chunks %zu\n", map.count(), plan.baseChunks);
  std::printf("copy-bytes %llu in %zu ranges\n", static_cast<unsigned long long>(plan.copyBytes),
              plan.copies.size());
  std::printf("fetch-bytes %llu in %zu ranges\n", static_cast<unsigned long long>(plan.fetchBytes),
              plan.fetches.size());
  for (size_t i = 0; i < plan.connections.size(); ++i) {
    unsigned long long bytes = 0;
    for (const tamu::ByteRange& r : plan.connections[i]) bytes += r.length;
    std::printf("connection %zu: %llu bytes in %zu ranges\n", i, bytes, plan.connections[i].size());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  platform::TerminationSignals signals;
  std::string err;
  if (!signals.Take(&err)) return Fail(err);
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc == 2 && !first.empty() && first[0] != '-') return MakeMap(first, signals);
  if (first == "--plan" && (argc == 4 || argc == 6)) {
    uint64_t gap = tamu::kRequestHeaderBytes;
    if (argc == 6) {
      char* end = nullptr;
      const std::string a = argv[5];
      gap = std::strtoull(a.c_str(), &end, 10);
      if (std::string(argv[4]) != "--merge-gap" || a.empty() || *end != '\0' || a[0] == '-')
        return usage::Bad(kUsage);
    }
    return ShowPlan(argv[2], argv[3], gap, signals);
  }
  return usage::Bad(kUsage);
}

// The plan of a delta download: which parts of the new package the client already holds in the
// previous package (the base) and copies from it, and which byte ranges it must fetch.
//
// Independent of HTTP: the download side gets plain (offset, length) ranges of the package, to be
// fetched into the output file at the same offsets, already spread over the connections. The
// order of work for a delta download of update.td:
//
//   BlockMap map;                          // fetched from URL + ".blockmap", ReadBlockMap
//   if (!map.Describes(probedLength, expectedMd5)) -> full download
//   DeltaPlan plan;
//   PlanDelta(basePath, map, {}, &plan, &err);
//   WriteCopies(basePath, plan, folder + "update.td", {}, &err);  // sets the file's length too
//   for each plan.connections[i]: fetch its ranges into update.td at their offsets
//   then the checks of a full download (length, MD5, signature)
//
// A plan is a pure function of the base and the map, so a run that was interrupted makes the
// same plan again, and copying again writes the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/download/blockmap.h"

namespace tamu {

struct ByteRange {
  uint64_t offset = 0;  // in the package (and in the output file)
  uint64_t length = 0;
  bool operator==(const ByteRange& o) const { return offset == o.offset && length == o.length; }
};

struct CopyRange {
  uint64_t from = 0;  // offset in the base
  uint64_t to = 0;    // offset in the package
  uint64_t length = 0;
};

constexpr int kDeltaConnections = 4;
// About what one range request costs on the wire besides its bytes: the request and the answer's
// header (nginx counts 415 bytes for a range request of curl). Fetching a gap this small costs no
// more than asking for the range after it separately, and saves a round trip.
constexpr uint64_t kRequestHeaderBytes = 512;
// A connection is opened only for at least this many bytes: below it the handshake and the
// extra requests cost more than the parallelism gains.
constexpr uint64_t kMinConnectionBytes = 256 * 1024;

struct DeltaPlan {
  uint64_t packageLength = 0;
  // In package order; neighbours that continue each other in both files are one copy.
  std::vector<CopyRange> copies;
  // In package order; neighbours are one range. Copies and fetches together cover the package
  // exactly once.
  std::vector<ByteRange> fetches;
  // The fetches laid end to end and cut into up to kDeltaConnections parts of equal bytes: one
  // list per connection, each in package order (a range may be split between two connections).
  std::vector<std::vector<ByteRange>> connections;
  uint64_t copyBytes = 0;
  uint64_t fetchBytes = 0;
  size_t baseChunks = 0;  // chunks the base was cut into
};

struct PlanOptions {
  // Two fetches with at most this many bytes between them become one range (those bytes are
  // then fetched instead of copied). 0: only fetches that touch are merged.
  uint64_t mergeGap = kRequestHeaderBytes;
  int maxConnections = kDeltaConnections;
  // The base is cut into at most this many chunks (about 40 bytes of memory each): a map whose
  // parameters cut finer (a hostile one) is refused rather than followed into hundreds of MB.
  // The default parameters cut a 16 GiB base into fewer.
  size_t maxBaseChunks = size_t{1} << 20;
  uint64_t minConnectionBytes = kMinConnectionBytes;
  // Asked after each read of the base; true ends the planning with *err "stopped".
  std::function<bool()> stop;
};

// Cuts the base with the map's parameters (one pass, in pieces), finds each chunk of the new
// package among the base's chunks by length and hash, and makes the plan. A chunk found in the
// base is copied from the place that continues the previous copy when there is one, else from
// its first place in the base. A base that cannot be read fails with *err.
bool PlanDelta(const std::string& basePath, const BlockMap& map, const PlanOptions& options,
               DeltaPlan* plan, std::string* err);

// Makes the plan's fetch list and connections from the chunk verdicts alone (found[i]: chunk i
// of the map is copied from base offset from[i]). PlanDelta's second half, for tests and tools.
void BuildPlan(const BlockMap& map, const std::vector<bool>& found,
               const std::vector<uint64_t>& from, const PlanOptions& options, DeltaPlan* plan);

// Opens `outPath` (created when missing; a link or anything but a regular file is refused),
// sets its length to the package's, and writes every copy of the plan from the base at its
// offset, in pieces. The fetched ranges are left as they are for the download to fill.
bool WriteCopies(const std::string& basePath, const DeltaPlan& plan, const std::string& outPath,
                 const std::function<bool()>& stop, std::string* err);

}  // namespace tamu

// The block map of an update package (PACKAGE.blockmap, published beside the package): its
// length and MD5, the chunking parameters, and per content-defined chunk its length and the
// first bytes of its SHA-256. A client that keeps the previous package cuts it with the same
// parameters and fetches only the chunks it does not have (delta_plan.h).
//
// The format, byte by byte, is in docs/download.md ("Block maps"); this reader is the one place
// that enforces it and refuses a hostile map with its reason.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/download/content_chunker.h"

namespace tamu {

constexpr char kBlockMapMagic[] = "QORUBMAP";  // the first 8 bytes
constexpr uint16_t kBlockMapVersion = 1;
constexpr uint8_t kBlockMapSha256 = 1;  // the one hash algorithm of version 1
constexpr size_t kBlockMapHeaderBytes = 64;
constexpr uint8_t kMinMapHashBytes = 8;
// The stored part of each chunk's SHA-256 (the reasons are in docs/download.md).
constexpr uint8_t kDefaultMapHashBytes = 8;

struct BlockMap {
  ChunkParams params;
  uint8_t hashBytes = kDefaultMapHashBytes;  // kMinMapHashBytes..32
  uint64_t packageLength = 0;
  uint8_t packageMd5[16] = {};
  std::vector<uint32_t> lengths;  // per chunk, in package order
  std::vector<uint8_t> hashes;    // per chunk hashBytes bytes, in the same order

  size_t count() const { return lengths.size(); }
  const uint8_t* hash(size_t i) const { return hashes.data() + i * hashBytes; }
  std::string md5Hex() const;
  // Whether this is the map of the package of this length and MD5 (hex, any letter case).
  bool Describes(uint64_t length, const std::string& md5Hex) const;
};

// Bytes of each chunk's length field: the fewest that hold maxLength.
size_t LengthFieldBytes(uint32_t maxLength);

// A map larger than this is not worth fetching for a package of `packageLength` bytes (it would
// cost more than a thirty-second of the package), and is not read.
uint64_t BlockMapByteLimit(uint64_t packageLength);

// The map's bytes. `map` must be sound (what MakeBlockMap or ReadBlockMap gives).
std::string WriteBlockMap(const BlockMap& map);

// Parses and checks a map: false with *why for anything but a sound version 1 map (too short,
// not a map, another version, unknown hash, parameters out of bounds, a size that does not hold
// its count, a chunk of length zero or outside the parameters' bounds, lengths that do not add
// up to the package's length).
bool ReadBlockMap(const std::string& bytes, BlockMap* map, std::string* why);

// Reads the file at `path` (a regular file of at most `limit` bytes) and parses it.
bool ReadBlockMapFile(const std::string& path, uint64_t limit, BlockMap* map, std::string* why);

// The map of the package file at `path`, cut with `params`: one pass over the file, in pieces.
// `stop` (optional) is asked after each read; true ends it with *err "stopped".
bool MakeBlockMap(const std::string& path, const ChunkParams& params, uint8_t hashBytes,
                  const std::function<bool()>& stop, BlockMap* map, std::string* err);

}  // namespace tamu

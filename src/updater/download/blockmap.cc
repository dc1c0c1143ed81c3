/*
 * Reads, writes and builds block maps: a 64-byte little-endian header, then per chunk a length
 * field of LengthFieldBytes(maxLength) bytes followed by hashBytes bytes of the chunk's SHA-256.
 * MakeBlockMap collects chunks from CutFile's callback, and WriteBlockMap lays out the fields in
 * header order. ReadBlockMap checks the fields in that same order, building a local map that
 * replaces the caller's only after every check passes. ReadBlockMapFile bounds the file's size
 * before reading the file for ReadBlockMap.
 */
#include "updater/download/blockmap.h"

#include <cstring>

#include "common/text_util.h"
#include "platform/file_stream.h"

namespace tamu {
namespace {

// Appends the low `bytes` bytes of v, lowest first; higher bytes are dropped, so 0x1234 with bytes
// 1 writes only 0x34.
void PutLe(std::string* out, uint64_t v, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t GetLe(const unsigned char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Header offsets (docs/download.md, "Block maps").
enum : size_t {
  // Each offset is the previous one plus its width; the 16-byte MD5 at 48 ends the header at 64,
  // which is kBlockMapHeaderBytes.
  kOffMagic = 0,
  kOffVersion = 8,
  kOffHashAlgorithm = 10,
  kOffHashBytes = 11,
  kOffMin = 12,
  kOffNormal = 16,
  kOffMax = 20,
  kOffStrictBits = 24,
  kOffLooseBits = 25,
  kOffMarkerLength = 26,
  kOffReserved = 27,
  kOffMarker = 28,
  kOffCount = 36,
  kOffLength = 40,
  kOffMd5 = 48,
};

}  // namespace

std::string BlockMap::md5Hex() const { return Hex(packageMd5, sizeof packageMd5); }

bool BlockMap::Describes(uint64_t length, const std::string& md5) const {
  return length == packageLength && text::EqualsIgnoreCase(md5, md5Hex());
}

// Grows n while bits remain above the first n bytes, capped at 4. For 65535, >> 8 is 255 and >> 16
// is 0, so it needs 2 bytes; 65536 needs 3.
size_t LengthFieldBytes(uint32_t maxLength) {
  size_t n = 1;
  while (n < 4 && (maxLength >> (8 * n)) != 0) ++n;
  return n;
}

// A 3,200,000-byte package allows 65536 + 100000 = 165536 bytes.
uint64_t BlockMapByteLimit(uint64_t packageLength) { return 65536 + packageLength / 32; }

// The reserved byte and the unused marker bytes are written as zero because ReadBlockMap refuses
// anything else.
std::string WriteBlockMap(const BlockMap& map) {
  const size_t w = LengthFieldBytes(map.params.maxLength);
  std::string out;
  out.reserve(kBlockMapHeaderBytes + map.count() * (w + map.hashBytes));
  out.append(kBlockMapMagic, 8);
  PutLe(&out, kBlockMapVersion, 2);
  PutLe(&out, kBlockMapSha256, 1);
  PutLe(&out, map.hashBytes, 1);
  PutLe(&out, map.params.minLength, 4);
  PutLe(&out, map.params.normalLength, 4);
  PutLe(&out, map.params.maxLength, 4);
  PutLe(&out, map.params.strictBits, 1);
  PutLe(&out, map.params.looseBits, 1);
  PutLe(&out, map.params.markerLength, 1);
  PutLe(&out, 0, 1);
  for (size_t i = 0; i < kMaxMarkerBytes; ++i)
    PutLe(&out, i < map.params.markerLength ? map.params.marker[i] : 0, 1);
  PutLe(&out, map.count(), 4);
  PutLe(&out, map.packageLength, 8);
  out.append(reinterpret_cast<const char*>(map.packageMd5), 16);
  for (size_t i = 0; i < map.count(); ++i) {
    PutLe(&out, map.lengths[i], w);
    out.append(reinterpret_cast<const char*>(map.hash(i)), map.hashBytes);
  }
  return out;
}

bool ReadBlockMap(const std::string& bytes, BlockMap* map, std::string* why) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kBlockMapHeaderBytes) {
    *why = "shorter than a block map header (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (std::memcmp(b + kOffMagic, kBlockMapMagic, 8) != 0) {
    *why = "not a block map (wrong magic)";
    return false;
  }
  const uint64_t version = GetLe(b + kOffVersion, 2);
  if (version != kBlockMapVersion) {
    *why = "unknown block map version " + std::to_string(version);
    return false;
  }
  if (b[kOffHashAlgorithm] != kBlockMapSha256) {
    *why = "unknown hash algorithm " + std::to_string(b[kOffHashAlgorithm]);
    return false;
  }
  // Filled locally and moved into *map only at the end, so a refused map leaves the caller's value
  // unchanged.
  BlockMap m;
  m.hashBytes = b[kOffHashBytes];
  if (m.hashBytes < kMinMapHashBytes || m.hashBytes > kChunkHashBytes) {
    *why = "hash length " + std::to_string(m.hashBytes) + " outside " +
           std::to_string(kMinMapHashBytes) + ".." + std::to_string(kChunkHashBytes);
    return false;
  }
  m.params.minLength = static_cast<uint32_t>(GetLe(b + kOffMin, 4));
  m.params.normalLength = static_cast<uint32_t>(GetLe(b + kOffNormal, 4));
  m.params.maxLength = static_cast<uint32_t>(GetLe(b + kOffMax, 4));
  m.params.strictBits = b[kOffStrictBits];
  m.params.looseBits = b[kOffLooseBits];
  m.params.markerLength = b[kOffMarkerLength];
  // A true result guarantees minLength >= 64 and maxLength >= minLength, so the divisions below
  // never divide by zero.
  if (!CheckChunkParams(m.params, why)) return false;
  // Requiring zero padding keeps the encoding unique, so WriteBlockMap of a map read here gives
  // back the input bytes.
  bool padded = b[kOffReserved] == 0;
  for (size_t i = 0; i < kMaxMarkerBytes; ++i) {
    if (i < m.params.markerLength)
      m.params.marker[i] = b[kOffMarker + i];
    else
      padded = padded && b[kOffMarker + i] == 0;
  }
  if (!padded) {
    *why = "reserved header bytes are not zero";
    return false;
  }
  const uint64_t count = GetLe(b + kOffCount, 4);
  m.packageLength = GetLe(b + kOffLength, 8);
  std::memcpy(m.packageMd5, b + kOffMd5, 16);
  if (m.packageLength == 0) {
    *why = "the package length is zero";
    return false;
  }
  const size_t w = LengthFieldBytes(m.params.maxLength);
  const size_t entry = w + m.hashBytes;
  // Default entries are 2 + 8 = 10 bytes, so a 1064-byte map must declare exactly 100 chunks.
  // Tying count to the input's size bounds it before anything is allocated.
  const uint64_t body = bytes.size() - kBlockMapHeaderBytes;
  if (body % entry != 0 || body / entry != count) {
    *why = std::to_string(bytes.size()) + " bytes do not hold a header and " +
           std::to_string(count) + " chunks of " + std::to_string(entry) + " bytes";
    return false;
  }
  // Every chunk but the last is at least min long, and none is longer than max.
  const uint64_t fewest = (m.packageLength + m.params.maxLength - 1) / m.params.maxLength;
  const uint64_t most = (m.packageLength + m.params.minLength - 1) / m.params.minLength;
  if (count < fewest || count > most) {
    *why = std::to_string(count) + " chunks cannot make " + std::to_string(m.packageLength) +
           " bytes with lengths " + std::to_string(m.params.minLength) + ".." +
           std::to_string(m.params.maxLength);
    return false;
  }
  m.lengths.resize(count);
  m.hashes.resize(count * m.hashBytes);
  uint64_t sum = 0;
  const unsigned char* e = b + kBlockMapHeaderBytes;
  for (uint64_t i = 0; i < count; ++i, e += entry) {
    const uint32_t len = static_cast<uint32_t>(GetLe(e, w));
    // The last chunk ends with the package, so only it may fall below minLength.
    const bool last = i + 1 == count;
    std::string bad;
    if (len == 0)
      bad = "length zero";
    else if (len > m.params.maxLength)
      bad = "length " + std::to_string(len) + " above the maximum " +
            std::to_string(m.params.maxLength);
    else if (!last && len < m.params.minLength)
      bad = "length " + std::to_string(len) + " below the minimum " +
            std::to_string(m.params.minLength);
    if (!bad.empty()) {
      *why = "chunk " + std::to_string(i) + ": " + bad;
      return false;
    }
    m.lengths[i] = len;
    std::memcpy(&m.hashes[i * m.hashBytes], e + w, m.hashBytes);
    sum += len;
  }
  if (sum != m.packageLength) {
    *why = "chunk lengths add up to " + std::to_string(sum) + ", not the package length " +
           std::to_string(m.packageLength);
    return false;
  }
  *map = std::move(m);
  return true;
}

// Only parse errors get the path prefixed here; open and read errors come back as given.
bool ReadBlockMapFile(const std::string& path, uint64_t limit, BlockMap* map, std::string* why) {
  platform::FileReader in;
  if (!in.Open(path, why)) return false;
  if (in.size() > limit) {
    *why = path + ": larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  std::string data(in.size(), '\0');
  if (!in.ReadAt(0, data.data(), data.size(), why)) return false;
  if (ReadBlockMap(data, map, why)) return true;
  *why = path + ": " + *why;
  return false;
}

// CutFile checks params. Each chunk appends its length and the first hashBytes bytes of its
// SHA-256 in file order, and packageLength is their running sum.
bool MakeBlockMap(const std::string& path, const ChunkParams& params, uint8_t hashBytes,
                  const std::function<bool()>& stop, BlockMap* map, std::string* err) {
  if (hashBytes < kMinMapHashBytes || hashBytes > kChunkHashBytes) {
    *err = "hash length " + std::to_string(hashBytes) + " out of bounds";
    return false;
  }
  BlockMap m;
  m.params = params;
  m.hashBytes = hashBytes;
  std::string md5;
  CutOptions options;
  options.md5Hex = &md5;
  options.stop = stop;
  auto each = [&](const Chunk& c) {
    m.lengths.push_back(c.length);
    m.hashes.insert(m.hashes.end(), c.hash, c.hash + hashBytes);
    m.packageLength += c.length;
    return true;
  };
  if (!CutFile(path, params, each, options, err)) return false;
  // An empty file gives no chunks, which ReadBlockMap would refuse as a zero package length.
  if (m.packageLength == 0) {
    *err = path + ": the package is empty";
    return false;
  }
  // WriteBlockMap stores the count in 4 bytes.
  if (m.count() > UINT32_MAX) {
    *err = path + ": too many chunks for a block map";
    return false;
  }
  // On success, CutFile fills md5 with 32 lower-case hex digits; each pair becomes one byte.
  for (size_t i = 0; i < 16; ++i)
    m.packageMd5[i] = static_cast<uint8_t>(std::stoi(md5.substr(2 * i, 2), nullptr, 16));
  *map = std::move(m);
  return true;
}

}  // namespace tamu

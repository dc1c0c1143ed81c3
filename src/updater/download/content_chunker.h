// Content-defined chunking for delta updates: a package is cut where its content says, not at
// fixed offsets, so that bytes inserted or removed in one place move the cuts around that place
// only and every other chunk keeps its bytes and its hash.
//
// The cutter is a gear hash in the FastCDC style (Xia et al., 2016/2020): h = (h << 1) + G[byte]
// over each byte, where the top bits of h depend on the last 64 bytes alone; a position is a cut
// when the chunk up to and including it is long enough and the hash's top bits are all zero.
// Normalized chunking uses two masks: a strict one (more bits) while the chunk is shorter than
// the normal length, a loose one (fewer bits) from there on, which narrows the spread of the
// lengths around the normal length. A chunk also ends right before each occurrence of a marker,
// a short byte string that starts the parts of the package's own format (for a ZIP package the
// local file header's "PK\3\4"): a file changed in the package then begins and ends its own
// chunks, and the chunks around it stay as they were. The exact rule is in docs/download.md
// ("Block maps").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tamu {

constexpr size_t kMaxMarkerBytes = 8;

struct ChunkParams {
  uint32_t minLength = 0;     // no cut makes a chunk shorter (only the last chunk may be)
  uint32_t normalLength = 0;  // chunks shorter than this are cut with the strict mask
  uint32_t maxLength = 0;     // a chunk that reaches this length is cut there
  uint8_t strictBits = 0;     // cut where the top strictBits bits of the hash are zero...
  uint8_t looseBits = 0;      // ...or, from normalLength on, the top looseBits bits
  // A chunk of at least minLength also ends right before these bytes (none when 0).
  uint8_t markerLength = 0;
  uint8_t marker[kMaxMarkerBytes] = {};
};

// The parameters update-blockmap uses (the reasons are in docs/download.md).
constexpr ChunkParams kDefaultChunkParams = {256, 16384, 65535, 20, 12, 4, {'P', 'K', 3, 4}};

// Bounds every reader accepts: the hash window is always full at the first possible cut, and
// the cutter's buffer stays small whatever a map asks for.
constexpr uint32_t kMinChunkLimit = 64;
constexpr uint32_t kMaxChunkLimit = 4u << 20;
constexpr uint8_t kMaxMaskBits = 48;

// True when the parameters are within the bounds above (kMinChunkLimit <= min <= normal <= max
// <= kMaxChunkLimit, 1 <= looseBits <= strictBits <= kMaxMaskBits, markerLength <=
// kMaxMarkerBytes); otherwise *why says which is not.
bool CheckChunkParams(const ChunkParams& p, std::string* why);

// The 256 gear values: the first 256 outputs of splitmix64 started from kGearSeed.
constexpr uint64_t kGearSeed = 0x716f72752d636463ull;  // "qoru-cdc"
const uint64_t* GearTable();

// The length of the chunk that starts at data[0], given the next `n` bytes: min(n, max) when no
// position before qualifies. `n` must be at least maxLength + markerLength unless the data ends
// within it.
size_t CutPoint(const uint8_t* data, size_t n, const ChunkParams& p);

constexpr size_t kChunkHashBytes = 32;  // SHA-256

struct Chunk {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint8_t hash[kChunkHashBytes];  // SHA-256 of the chunk's bytes
};

struct CutOptions {
  size_t readBytes = 1 << 20;     // one read; the buffer holds this and one maximal chunk
  std::string* md5Hex = nullptr;  // set: the whole file's MD5, lower-case hex
  // Asked after each read; true ends the cut with *err "stopped".
  std::function<bool()> stop;
};

// Cuts the regular file at `path` and calls `each` for every chunk in order (false from it ends
// the cut with *err "stopped"). Reads the file once, in pieces: memory stays at one read plus one
// maximal chunk whatever the file's length. Parameters that fail CheckChunkParams are refused.
bool CutFile(const std::string& path, const ChunkParams& p,
             const std::function<bool(const Chunk&)>& each, const CutOptions& options,
             std::string* err);

}  // namespace tamu

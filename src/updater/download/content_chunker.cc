/*
 * Implements the gear-hash cutter and the file-level chunking loop. CutPoint runs the rolling hash
 * over one buffer and returns where the next chunk ends. CutFile checks the parameters and keeps a
 * sliding buffer holding one maximal chunk plus a marker ahead of the current position. For each
 * chunk it calls CutPoint, hashes the chunk with SHA-256 through OpenSSL and passes it to the
 * callback, updating the whole-file MD5 as bytes arrive. Cuts depend only on the parameters and
 * the bytes, so two cutters with the same parameters agree.
 */
#include "updater/download/content_chunker.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file_stream.h"
#include "updater/download/md5.h"

namespace tamu {
namespace {

// One splitmix64 step; being deterministic, it yields the same gear table from kGearSeed in every
// build.
uint64_t SplitMix64(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Top `bits` bits set: those are the bits that depend on the whole 64-byte window.
uint64_t TopMask(uint8_t bits) { return ~0ull << (64 - bits); }

}  // namespace

// Reports only the first bound that fails; looseBits >= 1 keeps TopMask's shift below 64.
bool CheckChunkParams(const ChunkParams& p, std::string* why) {
  if (p.minLength < kMinChunkLimit)
    *why = "minimum chunk length " + std::to_string(p.minLength) + " below " +
           std::to_string(kMinChunkLimit);
  else if (p.normalLength < p.minLength || p.maxLength < p.normalLength)
    *why = "chunk lengths not in order (minimum " + std::to_string(p.minLength) + ", normal " +
           std::to_string(p.normalLength) + ", maximum " + std::to_string(p.maxLength) + ")";
  else if (p.maxLength > kMaxChunkLimit)
    *why = "maximum chunk length " + std::to_string(p.maxLength) + " above " +
           std::to_string(kMaxChunkLimit);
  else if (p.looseBits < 1 || p.strictBits < p.looseBits || p.strictBits > kMaxMaskBits)
    *why = "mask bits out of bounds (strict " + std::to_string(p.strictBits) + ", loose " +
           std::to_string(p.looseBits) + ")";
  else if (p.markerLength > kMaxMarkerBytes)
    *why = "marker of " + std::to_string(p.markerLength) + " bytes, more than " +
           std::to_string(kMaxMarkerBytes);
  else
    return true;
  return false;
}

const uint64_t* GearTable() {
  static const std::array<uint64_t, 256> table = [] {
    std::array<uint64_t, 256> t{};
    uint64_t state = kGearSeed;
    for (uint64_t& v : t) v = SplitMix64(&state);
    return t;
  }();
  return table.data();
}

size_t CutPoint(const uint8_t* data, size_t n, const ChunkParams& p) {
  // Too little data for a cut past the minimum, so the rest is one final chunk; this is the only
  // way a chunk ends below minLength.
  if (n <= p.minLength) return n;
  const size_t end = std::min<size_t>(n, p.maxLength);
  // With defaults and enough data, lengths 256..16383 are tested against the strict 20-bit mask
  // and 16384..65535 against the loose 12-bit one, and 65535 ends the chunk regardless.
  const size_t normal = std::min<size_t>(end, p.normalLength);
  const uint64_t* gear = GearTable();
  const uint64_t strict = TopMask(p.strictBits), loose = TopMask(p.looseBits);
  const size_t m = p.markerLength;
  // Whether a marker begins right after byte i (only where all of it is in view).
  auto marker = [&](size_t i) {
    // Returning i + 1 makes the next chunk start with the marker. Marker checks start at length
    // minLength, so a marker never shortens a chunk below it.
    return m > 0 && i + 1 + m <= n && data[i + 1] == p.marker[0] &&
           std::memcmp(data + i + 1, p.marker, m) == 0;
  };
  uint64_t h = 0;
  // The 63 bytes before the first possible cut only fill the window, so that every verdict
  // depends on the 64 bytes ending at its position and on nothing before them.
  size_t i = p.minLength >= 64 ? p.minLength - 64 : 0;
  // h shifts left once per byte, so each byte leaves the top bits after 64 steps.
  for (; i + 1 < p.minLength; ++i) h = (h << 1) + gear[data[i]];
  for (; i + 1 < normal; ++i) {
    h = (h << 1) + gear[data[i]];
    if (!(h & strict) || marker(i)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + gear[data[i]];
    if (!(h & loose) || marker(i)) return i + 1;
  }
  return end;
}

bool CutFile(const std::string& path, const ChunkParams& p,
             const std::function<bool(const Chunk&)>& each, const CutOptions& options,
             std::string* err) {
  if (!CheckChunkParams(p, err)) return false;
  platform::FileReader in;
  if (!in.Open(path, err)) return false;
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha(EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                      EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || !ctx) {
    *err = "SHA-256 is not available";
    return false;
  }
  MD5_CTX md5;
  const size_t readBytes = std::max<size_t>(options.readBytes, 4096);
  // Without these bytes ahead, a cut could depend on where a read happened to stop.
  const size_t lookahead = size_t{p.maxLength} + p.markerLength;
  std::vector<uint8_t> buf(readBytes + lookahead);
  size_t have = 0, pos = 0;  // bytes in buf; start of the current chunk
  uint64_t offset = 0;       // file offset of buf[pos]
  bool eof = false;
  for (;;) {
    // A cut needs maxLength bytes ahead of it, and a marker's bytes after that (or the end).
    while (!eof && have - pos < lookahead) {
      // Fewer than lookahead bytes remain, so after they move to the front at least readBytes of
      // space follow.
      if (pos > 0) {
        std::memmove(buf.data(), buf.data() + pos, have - pos);
        have -= pos;
        pos = 0;
      }
      size_t got = 0;
      if (!in.Read(buf.data() + have, buf.size() - have, &got, err)) return false;
      if (options.stop && options.stop()) {
        *err = "stopped";
        return false;
      }
      if (got == 0) eof = true;
      // Hashing only the newly read span means the MD5 covers each file byte once, in order.
      if (options.md5Hex) md5.Update(buf.data() + have, got);
      have += got;
    }
    // A zero-length file leaves here with no chunk.
    if (have == pos) break;
    Chunk c;
    c.offset = offset;
    // CutPoint returns at most maxLength, itself at most 4 MiB, so the length fits 32 bits.
    c.length = static_cast<uint32_t>(CutPoint(buf.data() + pos, have - pos, p));
    unsigned int len = 0;
    if (!EVP_DigestInit_ex(ctx.get(), sha.get(), nullptr) ||
        !EVP_DigestUpdate(ctx.get(), buf.data() + pos, c.length) ||
        !EVP_DigestFinal_ex(ctx.get(), c.hash, &len)) {
      *err = "SHA-256 failed";
      return false;
    }
    if (!each(c)) {
      *err = "stopped";
      return false;
    }
    pos += c.length;
    offset += c.length;
  }
  // Written only when the whole file is cut without error.
  if (options.md5Hex) *options.md5Hex = md5.FinalHex();
  return true;
}

}  // namespace tamu

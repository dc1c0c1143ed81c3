#include "updater/download/delta_plan.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/file_stream.h"

namespace tamu {
namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kCopyPiece = 1 << 20;

// The base's chunks, found by the first 8 bytes of their hash and their length (several chunks
// may share both: the rest of the hash decides, and equal chunks keep the base's order).
struct IndexEntry {
  uint64_t key;
  uint32_t length;
  uint32_t chunk;
  bool operator<(const IndexEntry& o) const {
    return key != o.key ? key < o.key : length != o.length ? length < o.length : chunk < o.chunk;
  }
};

uint64_t KeyOf(const uint8_t* hash) {
  uint64_t k;
  std::memcpy(&k, hash, sizeof k);
  return k;
}

// SHA-256 of `n` base bytes at `offset`, compared with chunk i's stored hash.
class BaseProbe {
 public:
  BaseProbe(platform::FileReader& base, const BlockMap& map) : base_(base), map_(map) {
    buf_.resize(map.params.maxLength);
  }
  bool Holds(uint64_t offset, size_t i, std::string* err) {
    const uint32_t n = map_.lengths[i];
    if (offset + n > base_.size()) return false;
    if (!base_.ReadAt(offset, buf_.data(), n, err)) return false;
    uint8_t hash[kChunkHashBytes] = {};
    unsigned int len = 0;
    if (!EVP_Digest(buf_.data(), n, hash, &len, EVP_sha256(), nullptr)) {
      *err = "SHA-256 failed";
      return false;
    }
    return std::memcmp(hash, map_.hash(i), map_.hashBytes) == 0;
  }

 private:
  platform::FileReader& base_;
  const BlockMap& map_;
  std::vector<uint8_t> buf_;
};

// Chunks next to a change often hold bytes the base has too, but cut elsewhere: the cuts of the
// new package resume their old places a chunk or two after the change, and until then its chunks
// match no chunk of the base. Their bytes sit right after the base bytes the previous copy came
// from (or right before those of the next copy), so each run of missing chunks is tried there,
// chunk by chunk, from both ends.
bool ExtendCopies(platform::FileReader& base, const BlockMap& map, std::vector<bool>* found,
                  std::vector<uint64_t>* from, std::string* err) {
  BaseProbe probe(base, map);
  const size_t n = map.count();
  for (size_t a = 0; a < n;) {
    if ((*found)[a]) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b < n && !(*found)[b]) ++b;
    size_t lo = a;  // missing chunks are [lo, b) after the forward pass
    if (a > 0) {
      uint64_t pos = (*from)[a - 1] + map.lengths[a - 1];
      for (; lo < b; ++lo) {
        err->clear();
        if (!probe.Holds(pos, lo, err)) break;
        (*found)[lo] = true;
        (*from)[lo] = pos;
        pos += map.lengths[lo];
      }
      if (!err->empty()) return false;
    }
    if (b < n) {
      uint64_t pos = (*from)[b];
      for (size_t i = b; i > lo; --i) {
        const uint32_t len = map.lengths[i - 1];
        err->clear();
        if (pos < len || !probe.Holds(pos - len, i - 1, err)) break;
        pos -= len;
        (*found)[i - 1] = true;
        (*from)[i - 1] = pos;
      }
      if (!err->empty()) return false;
    }
    a = b;
  }
  return true;
}

void MergeGaps(uint64_t gap, DeltaPlan* plan) {
  std::vector<ByteRange> merged;
  for (const ByteRange& f : plan->fetches) {
    if (!merged.empty() && f.offset - (merged.back().offset + merged.back().length) <= gap)
      merged.back().length = f.offset + f.length - merged.back().offset;
    else
      merged.push_back(f);
  }
  // Copies and fetches tile the package: a copy is either inside a merged fetch or outside all.
  std::vector<CopyRange> kept;
  size_t j = 0;
  for (const CopyRange& c : plan->copies) {
    while (j < merged.size() && merged[j].offset + merged[j].length <= c.to) ++j;
    if (j < merged.size() && merged[j].offset <= c.to) continue;
    kept.push_back(c);
  }
  plan->fetches = std::move(merged);
  plan->copies = std::move(kept);
}

void SpreadOverConnections(const PlanOptions& options, DeltaPlan* plan) {
  plan->connections.clear();
  const uint64_t total = plan->fetchBytes;
  if (total == 0) return;
  const uint64_t per = std::max<uint64_t>(options.minConnectionBytes, 1);
  const uint64_t n = std::clamp<uint64_t>(total / per, 1, std::max(options.maxConnections, 1));
  plan->connections.resize(n);
  // Part k holds bytes [total * k / n, total * (k + 1) / n) of the fetches laid end to end.
  uint64_t done = 0;
  size_t part = 0;
  for (ByteRange r : plan->fetches) {
    while (r.length > 0) {
      const uint64_t partEnd = total * (part + 1) / n;
      const uint64_t take = std::min(r.length, partEnd - done);
      plan->connections[part].push_back({r.offset, take});
      r.offset += take;
      r.length -= take;
      done += take;
      if (done == partEnd && part + 1 < n) ++part;
    }
  }
}

}  // namespace

void BuildPlan(const BlockMap& map, const std::vector<bool>& found,
               const std::vector<uint64_t>& from, const PlanOptions& options, DeltaPlan* plan) {
  DeltaPlan p;
  p.packageLength = map.packageLength;
  uint64_t offset = 0;
  for (size_t i = 0; i < map.count(); ++i) {
    const uint64_t len = map.lengths[i];
    if (found[i]) {
      CopyRange* last = p.copies.empty() ? nullptr : &p.copies.back();
      if (last && last->to + last->length == offset && last->from + last->length == from[i])
        last->length += len;
      else
        p.copies.push_back({from[i], offset, len});
    } else {
      ByteRange* last = p.fetches.empty() ? nullptr : &p.fetches.back();
      if (last && last->offset + last->length == offset)
        last->length += len;
      else
        p.fetches.push_back({offset, len});
    }
    offset += len;
  }
  if (options.mergeGap > 0) MergeGaps(options.mergeGap, &p);
  for (const CopyRange& c : p.copies) p.copyBytes += c.length;
  for (const ByteRange& f : p.fetches) p.fetchBytes += f.length;
  SpreadOverConnections(options, &p);
  *plan = std::move(p);
}

bool PlanDelta(const std::string& basePath, const BlockMap& map, const PlanOptions& options,
               DeltaPlan* plan, std::string* err) {
  const size_t hb = map.hashBytes;
  std::vector<uint64_t> baseOffset;
  std::vector<uint32_t> baseLength;
  std::vector<uint8_t> baseHash;
  CutOptions cut;
  cut.stop = options.stop;
  const size_t cap = std::min<size_t>(options.maxBaseChunks, std::numeric_limits<uint32_t>::max());
  auto each = [&](const Chunk& c) {
    if (baseOffset.size() >= cap) return false;
    baseOffset.push_back(c.offset);
    baseLength.push_back(c.length);
    baseHash.insert(baseHash.end(), c.hash, c.hash + hb);
    return true;
  };
  if (!CutFile(basePath, map.params, each, cut, err)) {
    if (baseOffset.size() >= cap)
      *err = "the map's parameters cut " + basePath + " into more than " + std::to_string(cap) +
             " chunks";
    return false;
  }
  const size_t nBase = baseOffset.size();
  std::vector<IndexEntry> index(nBase);
  for (size_t j = 0; j < nBase; ++j)
    index[j] = {KeyOf(&baseHash[j * hb]), baseLength[j], static_cast<uint32_t>(j)};
  std::sort(index.begin(), index.end());

  auto same = [&](size_t j, size_t i) {
    return baseLength[j] == map.lengths[i] && std::memcmp(&baseHash[j * hb], map.hash(i), hb) == 0;
  };
  std::vector<bool> found(map.count(), false);
  std::vector<uint64_t> from(map.count(), 0);
  size_t prev = kNone;  // the base chunk the previous package chunk was copied from
  for (size_t i = 0; i < map.count(); ++i) {
    size_t j = kNone;
    if (prev != kNone && prev + 1 < nBase && same(prev + 1, i)) {
      j = prev + 1;  // the copy goes on where the last one ended
    } else {
      const IndexEntry probe{KeyOf(map.hash(i)), map.lengths[i], 0};
      for (auto it = std::lower_bound(index.begin(), index.end(), probe);
           it != index.end() && it->key == probe.key && it->length == probe.length; ++it) {
        if (same(it->chunk, i)) {
          j = it->chunk;
          break;
        }
      }
    }
    if (j != kNone) {
      found[i] = true;
      from[i] = baseOffset[j];
    }
    prev = j;
  }
  platform::FileReader base;
  if (!base.Open(basePath, err) || !ExtendCopies(base, map, &found, &from, err)) return false;
  BuildPlan(map, found, from, options, plan);
  plan->baseChunks = nBase;
  return true;
}

bool WriteCopies(const std::string& basePath, const DeltaPlan& plan, const std::string& outPath,
                 const std::function<bool()>& stop, std::string* err) {
  platform::FileReader base;
  platform::FileWriter out;
  if (!base.Open(basePath, err) || !out.Open(outPath, err) ||
      !out.SetLength(plan.packageLength, err))
    return false;
  std::vector<char> buf(kCopyPiece);
  for (const CopyRange& c : plan.copies) {
    for (uint64_t done = 0; done < c.length;) {
      if (stop && stop()) {
        *err = "stopped";
        return false;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), c.length - done));
      if (!base.ReadAt(c.from + done, buf.data(), n, err) ||
          !out.WriteAt(c.to + done, buf.data(), n, err))
        return false;
      done += n;
    }
  }
  return out.Close(err);
}

}  // namespace tamu

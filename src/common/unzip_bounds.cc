/*
 * Runs the checks made before anything of an archive is written. CheckArchiveLayout walks the
 * central directory of an already open minizip reader. It counts the entries that carry data and
 * sums their declared sizes. It also records the byte span of each entry's stored data and refuses
 * the archive when any two spans overlap. CheckArchiveFits turns that layout into a space need and
 * compares it with the free space at `root`. IsEmptyArchive reads the file's first bytes itself,
 * without minizip.
 */
#include "common/unzip_bounds.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <utility>
#include <vector>

#include "platform/disk_space.h"

namespace unzip {

namespace {

// Clamps at the maximum instead of wrapping, so forged sizes near 2^64 cannot sum to something
// small; max-1 plus 5 gives max.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Rounds down: 1572864 bytes gives "1 MiB".
std::string Mib(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

bool CheckArchiveLayout(void* zip, const std::string& archive_path, ArchiveLayout* layout,
                        std::string* err) {
  unzFile z = static_cast<unzFile>(zip);
  *layout = ArchiveLayout();
  // [start, end) of each entry's stored data, with the entry's index.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::vector<int> owners;
  int index = 0;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z), ++index) {
    unz_file_info64 fi;
    if (unzGetCurrentFileInfo64(z, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    // The loop's increment still runs on continue, so index keeps matching the entry's position in
    // error messages.
    if (fi.compressed_size == 0 && fi.uncompressed_size == 0) continue;  // folders, empty files
    layout->files++;
    layout->declared_bytes = SaturatingAdd(layout->declared_bytes, fi.uncompressed_size);
    // A raw open reads the local header (whose name and extra field lengths decide where the data
    // starts) without starting the decompressor. An entry that cannot be opened will not be
    // extracted either.
    if (unzOpenCurrentFile2(z, nullptr, nullptr, 1) != UNZ_OK) continue;
    // The archive offset where this entry's compressed bytes begin.
    uint64_t start = unzGetCurrentFileZStreamPos64(z);
    unzCloseCurrentFile(z);
    spans.emplace_back(start, SaturatingAdd(start, fi.compressed_size));
    owners.push_back(index);
  }
  std::vector<size_t> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // After sorting by start, any overlap first shows between neighbours. For example, [0,100)
  // followed by [10,20) is caught before [50,60) is reached.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return spans[a] < spans[b]; });
  for (size_t k = 1; k < order.size(); ++k) {
    const auto& prev = spans[order[k - 1]];
    const auto& cur = spans[order[k]];
    // Spans are half-open, so [0,10) followed by [10,20) passes.
    if (cur.first < prev.second) {
      if (err) {
        *err = "entries " + std::to_string(owners[order[k - 1]]) + " and " +
               std::to_string(owners[order[k]]) + " of " + archive_path +
               " share their compressed data (a forged archive)";
      }
      return false;
    }
  }
  return true;
}

bool IsEmptyArchive(const std::string& archive_path) {
  // The record is 22 bytes plus a comment of at most 65535 bytes.
  std::ifstream in(archive_path, std::ios::binary);
  // One byte more than the largest record: a longer file leaves 65536 bytes after the fixed part,
  // which no comment length can match.
  std::string data(22 + 65535 + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() < 22) return false;
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  auto u32 = [&](size_t at) { return u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  // Signature, disk numbers, entry counts, directory size and offset: all zero but the first.
  return u32(0) == 0x06054b50 && u32(4) == 0 && u32(8) == 0 && u32(12) == 0 && u32(16) == 0 &&
         u16(20) == data.size() - 22;
}

bool CheckArchiveFits(const ArchiveLayout& layout, const std::string& root, std::string* err) {
  if (layout.files == 0) return true;
  platform::DiskSpace space;
  if (!platform::GetDiskSpace(root, &space, err)) return false;
  uint64_t need = layout.declared_bytes;
  // Example: 160 MiB declared in 10 files with 4096-byte blocks needs 160 + 10 + 16 MiB plus 40960
  // bytes.
  need = SaturatingAdd(need, layout.declared_bytes / 16);
  // A block size reported as 0 counts as 1.
  uint64_t block = std::max<uint64_t>(space.block_size, 1);
  uint64_t blocks = layout.files > std::numeric_limits<uint64_t>::max() / block
                        ? std::numeric_limits<uint64_t>::max()
                        : layout.files * block;
  need = SaturatingAdd(need, blocks);
  need = SaturatingAdd(need, kFreeSpaceReserve);
  if (need > space.available) {
    if (err) {
      *err = "the archive declares " + Mib(layout.declared_bytes) + " in " +
             std::to_string(layout.files) + " files; with the margin that needs " + Mib(need) +
             " but " + root + " has " + Mib(space.available) + " free";
    }
    return false;
  }
  return true;
}

}  // namespace unzip

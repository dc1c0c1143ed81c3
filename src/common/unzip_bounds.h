// Checks an archive as a whole before anything of it is written: a forged central directory can
// name the same compressed data many times (50 entries over one 100 MiB entry: a 104 KB file
// that writes 5 GiB), and a genuine archive can inflate a thousandfold. Both are refused up
// front instead of filling the disk half-way through an install.
#ifndef QORU_COMMON_UNZIP_BOUNDS_H_
#define QORU_COMMON_UNZIP_BOUNDS_H_

#include <cstdint>
#include <string>

namespace unzip {

// What the central directory declares.
struct ArchiveLayout {
  uint64_t files = 0;           // entries with data to write
  uint64_t declared_bytes = 0;  // their uncompressed sizes, summed (saturating)
};

// Space kept free beyond the declared sizes: one allocation unit per file (each file takes whole
// units), a sixteenth of the total for the file system's own bookkeeping, and a fixed reserve so
// that an install never leaves the disk full for the client it installs.
constexpr uint64_t kFreeSpaceReserve = 16ull * 1024 * 1024;

// Walks every entry of the open minizip reader `zip` (an unzFile) and fills *layout. False, with
// *err, when the stored data of two entries overlap (the only way many entries can share one
// stream of compressed data). The reader is left on no particular entry.
bool CheckArchiveLayout(void* zip, const std::string& archive_path, ArchiveLayout* layout,
                        std::string* err);

// False, with *err, when the declared sizes and the margin above do not fit the free space of the
// file system that holds `root`.
bool CheckArchiveFits(const ArchiveLayout& layout, const std::string& root, std::string* err);

// True when the file is a valid archive without entries: an end-of-directory record alone (with
// its comment, if any). minizip cannot open such a file (it takes a directory found at offset 0
// for "not found"), yet installing it is meant to do nothing and succeed.
bool IsEmptyArchive(const std::string& archive_path);

}  // namespace unzip

#endif  // QORU_COMMON_UNZIP_BOUNDS_H_

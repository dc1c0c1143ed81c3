// The one safe ZIP extractor of the project (minizip over zlib): the launcher's pending-update
// installation and the updater's forced install both unpack through it.
//
// Entry names from the archive are outside input. They are made safe before they become paths
// (both '\' and '/' separate inside an archive name), every file operation is confined below the
// root folder (platform::ConfinedTree: no symbolic link is followed, none is ever created), and
// each file is replaced whole, so an install that stops half-way never leaves a half-written file.
#ifndef QORU_COMMON_UNZIP_LAYER_H_
#define QORU_COMMON_UNZIP_LAYER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/confined_tree.h"

namespace unzip {

// File attribute bits as the archive's creator meant them (the Windows values).
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Entry names longer than this many bytes are refused rather than cut (a cut name would be a
// different file).
constexpr size_t kMaxRawNameBytes = 259;
// Data is copied through one buffer of this size per archive.
constexpr size_t kBufferSize = 16384;

struct ZipEntry {
  int index = 0;            // for index -1: the number of entries
  std::string name;         // made safe, '/' separated, relative
  uint32_t attr = 0;        // kAttr* bits
  unsigned unix_mode = 0;   // permission bits when the entry was made on a Unix-like host, else 0
  int64_t access_time = 0;  // seconds since 1970, UTC
  int64_t create_time = 0;
  int64_t modify_time = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

// Applies the name-safety rules until none applies: a leading drive prefix ("X:"), one leading
// separator, a leading ".." component, and everything up to and including an inner "/../"
// (any mix of separators) are removed. Backslashes then become '/'.
std::string MakeSafeName(const std::string& raw);

class UnzipArchive {
 public:
  ~UnzipArchive();

  // Opens `archive_path` and reads its central directory; entries are extracted below `root`.
  // Refuses (nothing written) an archive whose entries share compressed data or whose declared
  // sizes do not fit the free space below `root` (unzip_bounds.h). An archive without entries
  // opens with a count of 0.
  static std::unique_ptr<UnzipArchive> Open(const std::string& archive_path,
                                            const std::string& root, std::string* err);

  // Entry information of `index`; -1 gives only the number of entries (in `out->index`).
  bool GetItem(int index, ZipEntry* out, std::string* err);

  // Extracts entry `index` to `target_name`, relative to the root: a folder entry creates its
  // folder chain, a file entry its folders and the file, replaced whole, with the entry's
  // permissions and times. On failure the old file of that name is left as it was.
  bool Extract(int index, const std::string& target_name, std::string* err);

  void Close();

  // The number of entries: what the central directory's end record claims, until walking the
  // directory finds fewer.
  int count() const { return count_; }

 private:
  UnzipArchive() = default;
  bool GoTo(int index, std::string* err);

  void* zip_ = nullptr;  // unzFile; stays null for an archive without entries
  int count_ = 0;
  bool empty_ = false;  // opened an archive without entries
  int current_ = -1;    // index the reader is positioned on
  int last_read_ = -1;  // index whose information is kept in last_
  ZipEntry last_;
  bool encrypted_ = false;    // of last_
  std::vector<char> buffer_;  // allocated on the first extraction
  platform::ConfinedTree tree_;
  std::string archive_path_;
};

// What one ExtractAll did.
struct ExtractStats {
  bool opened = false;  // the archive was opened and its central directory read
  int entries = 0;      // entries walked
  int failed = 0;       // entries that could not be installed (each keeps the old file)
};

// Opens the archive and extracts every entry to its own (safe) name below `root`. Failed entries
// do not stop the others; returns false when the archive cannot be opened or any entry failed, with
// the first problem in *err. `stats` (may be null) receives the counts; `installed` (may be empty)
// is told each entry that was written.
bool ExtractAll(const std::string& archive_path, const std::string& root, std::string* err,
                ExtractStats* stats = nullptr,
                const std::function<void(const ZipEntry&)>& installed = {});

struct ArchiveLayout;
// Reads the archive's central directory and judges it as Open does (unzip_bounds.h), without
// writing anything and without the free-space check: *layout tells what it would write.
bool MeasureArchive(const std::string& archive_path, ArchiveLayout* layout, std::string* err);

}  // namespace unzip

#endif  // QORU_COMMON_UNZIP_LAYER_H_

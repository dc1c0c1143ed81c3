// Reads whole entries of our zip formats (face model, filter model, sticker package) into memory
// under limits, so that a hostile archive can neither exhaust memory nor name a path outside the
// package. Sizes are counted while inflating, never taken from the headers.
#ifndef QORU_EFFECTS_IO_ZIP_PACKAGE_H_
#define QORU_EFFECTS_IO_ZIP_PACKAGE_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "effects/st_mobile.h"

namespace effects {

struct ZipLimits {
  int max_entries = 512;
  uint64_t max_entry_bytes = 32u << 20;  // inflated bytes of one entry
  uint64_t max_total_bytes = 96u << 20;  // inflated bytes of all entries together
};

class ZipPackage {
 public:
  ZipPackage() = default;
  // A package of the given entries, as if read from an archive (for readers fed from memory).
  explicit ZipPackage(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}

  // Reads every file entry of the archive at `path`. ST_E_FILE_NOT_FOUND when the file cannot be
  // opened, ST_E_INVALID_FILE (reason in *err) when it is no zip archive, an entry is damaged or
  // encrypted, a name is unsafe (empty, absolute, a drive, a backslash, a ".." component) or
  // repeated, or a limit is exceeded. Folder entries are skipped.
  st_result_t Open(const std::string& path, const ZipLimits& limits, std::string* err);

  // The entry's bytes, or null when there is no such entry.
  const std::string* Find(const std::string& name) const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

// Parses the package's "manifest.json" (at most 64 KiB) into *manifest and checks that it is an
// object whose "format" is `format` and whose "version" is 1. ST_E_INVALID_FILE otherwise.
st_result_t ReadManifest(const ZipPackage& package, const char* format, Json::Value* manifest,
                         std::string* err);

// Parses JSON text strictly (no comments, nothing after the value, nesting depth limited).
bool ParseJson(const std::string& text, Json::Value* value, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_IO_ZIP_PACKAGE_H_

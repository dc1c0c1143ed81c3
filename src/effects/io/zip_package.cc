/*
 * Reads a zip archive through one already opened file handed to minizip as custom I/O callbacks,
 * then walks every entry and checks its name, repetition and encryption, and the entry count. It
 * inflates each file entry into the `entries_` map, counting bytes as they leave the inflater
 * against the per-entry and total limits. Any failure returns at once; `entries_` is cleared
 * first, so after a failed Open it holds only the entries accepted before the failing one. Find
 * and ReadManifest read from that map, and ReadManifest parses with ParseJson, which is strict and
 * limits nesting depth.
 */
#include "effects/io/zip_package.h"

#include <json/reader.h>
#include <minizip/unzip.h>
#include <stdio.h>

#include <exception>
#include <memory>
#include <sstream>

#include "platform/file_info.h"

namespace effects {
namespace {

// Splits the name at '/' and checks each component: "a/../b" fails on "..", "a//b" fails on its
// inner empty component, while "dir/" ends with an empty component at the end and passes. The loop
// runs while start <= size so that last empty component is seen.
bool SafeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find(':') != std::string::npos || name.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == ".." || part == ".") return false;
    // An empty component ("a//b") is only allowed as the trailing slash of a folder entry.
    if (part.empty() && end != name.size()) return false;
    start = end + 1;
  }
  return true;
}

// Deleter for the unique_ptr below, so every early return in Open closes the minizip handle.
struct UnzCloser {
  void operator()(void* z) const { unzClose(z); }
};

// minizip reads the archive through the descriptor that was opened and checked, never by name
// again (see platform::RegularFile). The stream is the RegularFile itself.
platform::RegularFile* Stream(voidpf stream) { return static_cast<platform::RegularFile*>(stream); }

// Ignores the name and mode and returns the opaque pointer, the RegularFile stored as the last
// field of `io`, so minizip's stream is that file.
voidpf ZCALLBACK OpenStream(voidpf opaque, const void*, int) { return opaque; }
// A failed read is reported as 0 bytes, which minizip sees as a short read.
uLong ZCALLBACK ReadStream(voidpf, voidpf stream, void* buf, uLong size) {
  long n = Stream(stream)->Read(buf, size);
  return n < 0 ? 0 : static_cast<uLong>(n);
}
// The archive is only read; a write stores nothing.
uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf stream) {
  int64_t at = Stream(stream)->Seek(0, SEEK_CUR);
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}
// minizip expects 0 on success and -1 on failure; any origin other than current or end is treated
// as from the start.
long ZCALLBACK SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                  : SEEK_SET;
  return Stream(stream)->Seek(static_cast<int64_t>(offset), whence) < 0 ? -1 : 0;
}
int ZCALLBACK CloseStream(voidpf, voidpf) { return 0; }  // the RegularFile closes itself
// Always reports no error; a failed read already shows as a short read.
int ZCALLBACK StreamError(voidpf, voidpf) { return 0; }

}  // namespace

st_result_t ZipPackage::Open(const std::string& path, const ZipLimits& limits, std::string* err) {
  entries_.clear();
  // Opened once, without following a link in the last component: a resource is the file in its
  // folder, not whatever a link there points to.
  platform::RegularFile file;
  std::string why;
  if (!file.Open(path, platform::RegularFile::Links::kRefuse, &why)) {
    *err = "cannot open " + why;
    return ST_E_FILE_NOT_FOUND;
  }
  // `file` must outlive `zip`; declaring it first means it is destroyed after the unique_ptr
  // closes the handle.
  zlib_filefunc64_def io = {OpenStream, ReadStream,  WriteStream, TellStream,
                            SeekStream, CloseStream, StreamError, &file};
  // The path is passed only as a name; OpenStream ignores it and uses the file opened above.
  std::unique_ptr<void, UnzCloser> zip(unzOpen2_64(path.c_str(), &io));
  if (!zip) {
    *err = path + " is no zip archive";
    return ST_E_INVALID_FILE;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
    *err = path + ": unreadable zip directory";
    return ST_E_INVALID_FILE;
  }
  // The end record's claimed count is refused before any entry is walked.
  if (global.number_entry > static_cast<ZPOS64_T>(limits.max_entries)) {
    *err = path + ": more than " + std::to_string(limits.max_entries) + " entries";
    return ST_E_INVALID_FILE;
  }
  uint64_t total = 0;
  int seen = 0;
  // One 64 KiB buffer is reused for every entry's inflated chunks.
  std::string buffer(65536, '\0');
  for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
    // The end record's count can lie; the walk is limited as well.
    if (++seen > limits.max_entries) {
      *err = path + ": more than " + std::to_string(limits.max_entries) + " entries";
      return ST_E_INVALID_FILE;
    }
    unz_file_info64 info;
    char raw_name[1024];
    // A name of 1024 bytes or more would not fit whole in the buffer, so it is refused rather than
    // cut.
    if (unzGetCurrentFileInfo64(zip.get(), &info, raw_name, sizeof raw_name, nullptr, 0, nullptr,
                                0) != UNZ_OK ||
        info.size_filename >= sizeof raw_name) {
      *err = path + ": unreadable entry";
      return ST_E_INVALID_FILE;
    }
    std::string name(raw_name, info.size_filename);
    if (!SafeName(name)) {
      *err = path + ": unsafe entry name \"" + name + "\"";
      return ST_E_INVALID_FILE;
    }
    // Comes after SafeName, so folder names are checked too; SafeName refuses an empty name, so
    // back() is valid.
    if (name.back() == '/') continue;  // a folder
    if (entries_.count(name)) {
      *err = path + ": entry \"" + name + "\" appears twice";
      return ST_E_INVALID_FILE;
    }
    // Bit 0 of the general-purpose flag marks an encrypted entry.
    if (info.flag & 1) {
      *err = path + ": entry \"" + name + "\" is encrypted";
      return ST_E_INVALID_FILE;
    }
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
      *err = path + ": cannot read entry \"" + name + "\"";
      return ST_E_INVALID_FILE;
    }
    std::string data;
    int n;
    // unzReadCurrentFile gives the bytes read, 0 at the end or negative on error; the last `n` is
    // checked after the loop.
    while ((n = unzReadCurrentFile(zip.get(), buffer.data(),
                                   static_cast<unsigned>(buffer.size()))) > 0) {
      total += static_cast<uint64_t>(n);
      // Checked before appending, so memory never grows past the limit: with a 1 MiB limit,
      // sixteen 64 KiB chunks reach exactly 1048576 bytes, and one more byte makes 1048577 and is
      // refused.
      if (data.size() + static_cast<size_t>(n) > limits.max_entry_bytes ||
          total > limits.max_total_bytes) {
        unzCloseCurrentFile(zip.get());
        *err = path + ": entry \"" + name + "\" inflates beyond the size limit";
        return ST_E_INVALID_FILE;
      }
      data.append(buffer.data(), static_cast<size_t>(n));
    }
    // unzCloseCurrentFile reports a CRC mismatch once the whole entry was read.
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK || n < 0) {
      *err = path + ": entry \"" + name + "\" is damaged";
      return ST_E_INVALID_FILE;
    }
    entries_.emplace(std::move(name), std::move(data));
  }
  return ST_OK;
}

// The pointer stays valid until the package is reopened or destroyed.
const std::string* ZipPackage::Find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

bool ParseJson(const std::string& text, Json::Value* value, std::string* err) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Caps nesting at 64 levels so deep input fails rather than recursing without bound.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const std::exception& e) {  // JsonCpp throws when the nesting is too deep
    errors = e.what();
  }
  if (!ok) *err = "bad JSON: " + errors;
  return ok;
}

st_result_t ReadManifest(const ZipPackage& package, const char* format, Json::Value* manifest,
                         std::string* err) {
  const std::string* text = package.Find("manifest.json");
  if (!text) {
    *err = "no manifest.json";
    return ST_E_INVALID_FILE;
  }
  // Refused before parsing, so an oversized manifest costs no parse time.
  if (text->size() > 65536) {
    *err = "manifest.json is too large";
    return ST_E_INVALID_FILE;
  }
  if (!ParseJson(*text, manifest, err)) {
    *err = "manifest.json: " + *err;
    return ST_E_INVALID_FILE;
  }
  if (!manifest->isObject() || !(*manifest)["format"].isString() ||
      (*manifest)["format"].asString() != format) {
    *err = std::string("manifest.json: not a \"") + format + "\" manifest";
    return ST_E_INVALID_FILE;
  }
  const Json::Value& version = (*manifest)["version"];
  if (!version.isInt() || version.asInt() != 1) {
    *err = "manifest.json: unsupported version";
    return ST_E_INVALID_FILE;
  }
  return ST_OK;
}

}  // namespace effects

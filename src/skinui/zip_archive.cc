/*
 * Gives ZipArchive read access to a zip archive held in memory through minizip: a table of file
 * callbacks makes data_ look like a file, Open copies the bytes and lists the member names, and
 * Read finds a member by name and decompresses it. Open and Read each open their own minizip
 * handle over data_ and close it before they return. names_ from Open is the only index that Read
 * uses. OpenFile reads a whole file and hands it to Open.
 */
#include "skinui/zip_archive.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text_util.h"

namespace skinui {
namespace {

// minizip reads through a table of file functions; this one serves a byte buffer.
struct MemFile {
  // Points at the archive's data_ and does not own it; pos is this handle's read cursor.
  const std::string* data;
  uint64_t pos;
};

voidpf MemOpen(voidpf opaque, const void* /*name*/, int /*mode*/) {
  // opaque is the string passed to OpenMem; each open gets its own cursor at 0, and MemClose frees
  // it.
  return new MemFile{static_cast<const std::string*>(opaque), 0};
}

uLong MemRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemFile*>(stream);
  // Clamped to zero at or past the end, so a read there returns 0 bytes. Example: size 100, pos
  // 90, 64 asked gives n = 10.
  uint64_t left = f->data->size() > f->pos ? f->data->size() - f->pos : 0;
  uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
  memcpy(buf, f->data->data() + f->pos, n);
  f->pos += n;
  return n;
}

// Writes are refused by reporting 0 bytes written.
uLong MemWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T MemTell(voidpf /*opaque*/, voidpf stream) { return static_cast<MemFile*>(stream)->pos; }

long MemSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<MemFile*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = f->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = f->data->size();
      break;
    default:
      return -1;
  }
  // A target past the end fails with -1 and leaves pos unchanged; a seek exactly to the end is
  // allowed.
  uint64_t pos = base + offset;
  if (pos > f->data->size()) return -1;
  f->pos = pos;
  return 0;
}

int MemClose(voidpf /*opaque*/, voidpf stream) {
  delete static_cast<MemFile*>(stream);
  return 0;
}

int MemError(voidpf, voidpf) { return 0; }

unzFile OpenMem(const std::string* data) {
  zlib_filefunc64_def funcs;
  funcs.zopen64_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell64_file = MemTell;
  funcs.zseek64_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  // minizip takes a non-const opaque pointer; the callbacks only read through it.
  funcs.opaque = const_cast<std::string*>(data);
  return unzOpen2_64("skin", &funcs);
}

// Example: "IMG\\bg.PNG" and "img/Bg.png" both become "img/bg.png".
std::string Fold(const std::string& name) {
  std::string s = text::AsciiLower(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

}  // namespace

bool ZipArchive::Open(const void* data, size_t size, std::string* err) {
  // The copy is kept because Read reopens the archive later; names_ is cleared so that a failed
  // Open lists no names.
  data_.assign(static_cast<const char*>(data), size);
  names_.clear();
  unzFile zf = OpenMem(&data_);
  if (!zf) {
    *err = "not a zip archive";
    return false;
  }
  int rc = unzGoToFirstFile(zf);
  while (rc == UNZ_OK) {
    char name[1024];
    unz_file_info64 fi;
    // On failure rc is still UNZ_OK, so the check after the loop reports a damaged directory.
    if (unzGetCurrentFileInfo64(zf, &fi, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    std::string n = name;
    // Entries ending in "/" are directories and are not listed.
    if (!n.empty() && n.back() != '/') names_.push_back(n);
    rc = unzGoToNextFile(zf);
  }
  unzClose(zf);
  // Only UNZ_END_OF_LIST_OF_FILE means the whole directory was walked.
  if (rc != UNZ_END_OF_LIST_OF_FILE) {
    *err = "damaged zip directory";
    return false;
  }
  return true;
}

bool ZipArchive::OpenFile(const std::string& path, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *err = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  return Open(bytes.data(), bytes.size(), err);
}

bool ZipArchive::Read(const std::string& name, std::string* out, std::string* err) const {
  const std::string* found = nullptr;
  for (const std::string& n : names_) {
    if (n == name) {
      found = &n;
      break;
    }
  }
  // Exact names are tried first, so two members differing only in case each stay reachable; a
  // folded match takes the first name in archive order.
  if (!found) {
    std::string want = Fold(name);
    for (const std::string& n : names_) {
      if (Fold(n) == want) {
        found = &n;
        break;
      }
    }
  }
  if (!found) {
    *err = "no " + name + " in the skin archive";
    return false;
  }
  unzFile zf = OpenMem(&data_);
  if (!zf) {
    *err = "not a zip archive";
    return false;
  }
  bool ok = false;
  unz_file_info64 fi;
  // Looks up the stored name in `found` case-sensitively, since folding is already done.
  if (unzLocateFile(zf, found->c_str(), 1) == UNZ_OK &&
      unzGetCurrentFileInfo64(zf, &fi, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
      unzOpenCurrentFile(zf) == UNZ_OK) {
    // The declared size is only a hint; a member is read to its end, with a cap that a
    // skin never comes near, so a forged size cannot make us allocate without bound.
    constexpr size_t kMaxMember = 64u << 20;
    out->clear();
    char buf[16384];
    int n;
    ok = true;
    while ((n = unzReadCurrentFile(zf, buf, sizeof buf)) > 0) {
      // Checked before appending, so `out` never exceeds the cap.
      if (out->size() + n > kMaxMember) {
        ok = false;
        break;
      }
      out->append(buf, n);
    }
    // A negative count is a decompression error.
    if (n < 0) ok = false;
    if (unzCloseCurrentFile(zf) != UNZ_OK) ok = false;  // CRC mismatch
  }
  unzClose(zf);
  // `out` may hold part of the member when this fails.
  if (!ok) *err = "cannot read " + name + " from the skin archive";
  return ok;
}

}  // namespace skinui

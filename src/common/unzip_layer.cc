#include "common/unzip_layer.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "common/unzip_bounds.h"

namespace unzip {
namespace {

bool Fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

std::string CannotOpenText(const std::string& archive_path) {
  return "cannot open archive " + archive_path + " (missing, or no readable central directory)";
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Length in bytes of the UTF-8 character that starts `s` (1 for a stray byte).
size_t FirstCharLength(const std::string& s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return n <= s.size() ? n : 1;
}

// One pass of the rules; returns false when none applies.
bool ApplyOneRule(std::string* name) {
  std::string& s = *name;
  if (!s.empty()) {
    size_t first = FirstCharLength(s);
    if (s.size() > first && s[first] == ':') {
      s.erase(0, first + 1);
      return true;
    }
  }
  if (!s.empty() && IsSep(s[0])) {
    s.erase(0, 1);
    return true;
  }
  if (s == ".." || (s.size() >= 3 && s[0] == '.' && s[1] == '.' && IsSep(s[2]))) {
    s.erase(0, std::min<size_t>(3, s.size()));
    return true;
  }
  for (const char* pattern : {"\\..\\", "\\../", "/../", "/..\\"}) {
    size_t at = s.find(pattern);
    if (at != std::string::npos) {
      s.erase(0, at + 4);
      return true;
    }
  }
  return false;
}

// MS-DOS date and time, meant as local time, to seconds since 1970.
int64_t DosTimeToUnix(uint32_t dos) {
  uint32_t date = dos >> 16, time = dos & 0xFFFF;
  struct tm tm = {};
  tm.tm_year = static_cast<int>(1980 + (date >> 9)) - 1900;
  tm.tm_mon = static_cast<int>((date >> 5) & 0xF) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(2 * (time & 0x1F));
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The first "UT" (extended timestamp) block of a local extra field replaces the times it holds.
void ApplyExtendedTimestamp(const std::vector<unsigned char>& field, ZipEntry* e) {
  size_t p = 0;
  while (field.size() - p > 4) {
    uint32_t id = Le16(&field[p]);
    size_t size = Le16(&field[p + 2]);
    if (id == 0x5455) {  // 'U' 'T'
      size_t data = p + 4;
      size_t end = std::min(field.size(), data + size);
      if (data >= end) return;
      unsigned flags = field[data];
      size_t at = data + 1;
      int64_t* slots[3] = {&e->modify_time, &e->access_time, &e->create_time};
      for (int bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (at + 4 > end) return;
        *slots[bit] = static_cast<int64_t>(Le32(&field[at]));
        at += 4;
      }
      return;
    }
    p += 4 + size;
    if (p >= field.size()) return;
  }
}

}  // namespace

std::string MakeSafeName(const std::string& raw) {
  std::string s = raw;
  while (ApplyOneRule(&s)) {
  }
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

UnzipArchive::~UnzipArchive() { Close(); }

void UnzipArchive::Close() {
  if (zip_) unzClose(static_cast<unzFile>(zip_));
  zip_ = nullptr;
  empty_ = false;
  buffer_.clear();
  buffer_.shrink_to_fit();
  tree_.Close();
}

std::unique_ptr<UnzipArchive> UnzipArchive::Open(const std::string& archive_path,
                                                 const std::string& root, std::string* err) {
  std::unique_ptr<UnzipArchive> a(new UnzipArchive());
  a->archive_path_ = archive_path;
  unzFile z = unzOpen64(archive_path.c_str());
  if (!z && IsEmptyArchive(archive_path)) {
    a->empty_ = true;
    if (!a->tree_.Open(root, err)) return nullptr;
    return a;
  }
  if (!z) {
    Fail(err, CannotOpenText(archive_path));
    return nullptr;
  }
  a->zip_ = z;
  unz_global_info64 gi;
  if (unzGetGlobalInfo64(z, &gi) != UNZ_OK) {
    Fail(err, "cannot read the central directory of " + archive_path);
    return nullptr;
  }
  a->count_ = gi.number_entry > INT_MAX ? INT_MAX : static_cast<int>(gi.number_entry);
  // The whole archive is judged before anything is written (unzip_bounds.h).
  ArchiveLayout layout;
  if (!CheckArchiveLayout(z, archive_path, &layout, err) || !CheckArchiveFits(layout, root, err)) {
    return nullptr;
  }
  if (!a->tree_.Open(root, err)) return nullptr;
  return a;
}

bool UnzipArchive::GoTo(int index, std::string* err) {
  unzFile z = static_cast<unzFile>(zip_);
  // A central directory that ends (or breaks) before the count its end record claims holds only
  // the entries reached: the count shrinks, so a forged count cannot make callers walk it again
  // and again.
  if (current_ < 0 || index < current_) {
    if (unzGoToFirstFile(z) != UNZ_OK) {
      current_ = -1;
      count_ = 0;
      return Fail(err, "cannot read the central directory of " + archive_path_);
    }
    current_ = 0;
  }
  while (current_ < index) {
    if (unzGoToNextFile(z) != UNZ_OK) {
      count_ = current_ + 1;
      current_ = -1;  // the reader is no longer on a valid entry
      return Fail(err, "cannot reach entry " + std::to_string(index) + " of " + archive_path_);
    }
    ++current_;
  }
  return true;
}

bool UnzipArchive::GetItem(int index, ZipEntry* out, std::string* err) {
  if (!zip_ && !empty_) return Fail(err, "archive not open");
  if (index < -1 || index >= count_) {
    return Fail(err, "no entry " + std::to_string(index) + " in " + archive_path_);
  }
  if (index == -1) {
    *out = ZipEntry();
    out->index = count_;
    return true;
  }
  if (index == last_read_) {
    *out = last_;
    return true;
  }
  if (!GoTo(index, err)) return false;
  unzFile z = static_cast<unzFile>(zip_);
  unz_file_info64 fi;
  char raw[kMaxRawNameBytes + 1];
  if (unzGetCurrentFileInfo64(z, &fi, raw, sizeof raw, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return Fail(err, "cannot read entry " + std::to_string(index) + " of " + archive_path_);
  }
  if (fi.size_filename > kMaxRawNameBytes) {
    return Fail(err, "entry " + std::to_string(index) + " has a name over " +
                         std::to_string(kMaxRawNameBytes) + " bytes");
  }
  ZipEntry e;
  e.index = index;
  // The name ends at a NUL byte, as for every program that reads it as a C string.
  std::string raw_name(raw, fi.size_filename);
  raw_name.resize(std::min(raw_name.size(), raw_name.find('\0')));
  e.name = MakeSafeName(raw_name);

  unsigned host = (fi.version >> 8) & 0xFF;
  uint32_t ext = static_cast<uint32_t>(fi.external_fa);
  if (host == 0 || host == 7 || host == 11 || host == 14) {
    e.attr = (ext & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive));
  } else {
    e.attr = kAttrArchive;
    if (ext & (1u << 30)) e.attr |= kAttrDirectory;
    if (!(ext & (1u << 23))) e.attr |= kAttrReadOnly;
    unsigned type = (ext >> 16) & 0170000;
    e.unix_mode = (ext >> 16) & 0777;
    // A symbolic-link entry becomes a plain file holding the link text, never a link, and never
    // an executable one.
    if (type == 0120000) e.unix_mode &= 0666;
  }

  int64_t t = DosTimeToUnix(static_cast<uint32_t>(fi.dosDate));
  e.access_time = e.create_time = e.modify_time = t;

  // The local extra field is only reachable through an opened entry; a raw open does not start
  // the decompressor.
  if (unzOpenCurrentFile2(z, nullptr, nullptr, 1) == UNZ_OK) {
    int n = unzGetLocalExtrafield(z, nullptr, 0);
    if (n > 0) {
      std::vector<unsigned char> field(static_cast<size_t>(n));
      int got = unzGetLocalExtrafield(z, field.data(), static_cast<unsigned>(n));
      if (got > 0) {
        field.resize(static_cast<size_t>(got));
        ApplyExtendedTimestamp(field, &e);
      }
    }
    unzCloseCurrentFile(z);
  }
  e.compressed_size = fi.compressed_size;
  e.uncompressed_size = fi.uncompressed_size;
  encrypted_ = (fi.flag & 1) != 0;
  last_ = e;
  last_read_ = index;
  *out = e;
  return true;
}

bool UnzipArchive::Extract(int index, const std::string& target_name, std::string* err) {
  ZipEntry e;
  if (!GetItem(index, &e, err)) return false;
  std::string target = target_name;
  for (char& c : target) {
    if (c == '\\') c = '/';
  }
  // A name ending in a separator names a folder whatever the attributes say (some tools leave
  // them empty): its folder chain is made, as it would be for a file inside it.
  if ((e.attr & kAttrDirectory) || (!target.empty() && target.back() == '/')) {
    return tree_.MakeFolders(target, err);
  }
  if (encrypted_) return Fail(err, "entry " + e.name + " is password-protected");

  bool read_only = (e.attr & kAttrReadOnly) != 0;
  unsigned mode;
  bool keep_exec = false;
  if (e.unix_mode != 0) {
    mode = e.unix_mode;
  } else {
    mode = 0666;
    keep_exec = true;
  }
  if (read_only) mode &= ~0222u;

  platform::ReplacingFile out;
  if (!tree_.BeginFile(target, mode, keep_exec, &out, err)) return false;
  if (!GoTo(index, err)) return false;
  unzFile z = static_cast<unzFile>(zip_);
  if (unzOpenCurrentFile(z) != UNZ_OK) {
    return Fail(err, "cannot open entry " + e.name + " of " + archive_path_);
  }
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  uint64_t total = 0;
  for (;;) {
    int n = unzReadCurrentFile(z, buffer_.data(), static_cast<unsigned>(buffer_.size()));
    if (n == 0) break;
    if (n < 0) {
      unzCloseCurrentFile(z);
      return Fail(
          err, "cannot read or decompress entry " + e.name + " (error " + std::to_string(n) + ")");
    }
    if (!out.Write(buffer_.data(), static_cast<size_t>(n), err)) {
      unzCloseCurrentFile(z);
      return false;
    }
    total += static_cast<uint64_t>(n);
  }
  // The reader stops at the declared size but checks nothing when the data ends before it.
  if (total != e.uncompressed_size) {
    unzCloseCurrentFile(z);
    return Fail(err, "entry " + e.name + " is truncated");
  }
  // The reader checks the CRC when the entry is closed: damaged data is not installed.
  if (unzCloseCurrentFile(z) != UNZ_OK) {
    return Fail(err, "entry " + e.name + " is damaged (CRC mismatch)");
  }
  return out.Commit(e.access_time, e.modify_time, err);
}

bool MeasureArchive(const std::string& archive_path, ArchiveLayout* layout, std::string* err) {
  *layout = ArchiveLayout();
  unzFile z = unzOpen64(archive_path.c_str());
  if (!z) {
    if (IsEmptyArchive(archive_path)) return true;
    return Fail(err, CannotOpenText(archive_path));
  }
  bool ok = CheckArchiveLayout(z, archive_path, layout, err);
  unzClose(z);
  return ok;
}

bool ExtractAll(const std::string& archive_path, const std::string& root, std::string* err,
                ExtractStats* stats, const std::function<void(const ZipEntry&)>& installed) {
  ExtractStats local;
  ExtractStats& st = stats ? *stats : local;
  st = ExtractStats();
  std::unique_ptr<UnzipArchive> a = UnzipArchive::Open(archive_path, root, err);
  if (!a) return false;
  st.opened = true;
  ZipEntry count;
  a->GetItem(-1, &count, nullptr);
  for (int i = 0; i < count.index && i < a->count(); ++i) {
    // Each file is replaced whole by the extraction itself, so the old file is not deleted
    // first: an entry that fails keeps the installed file instead of losing it.
    ZipEntry e;
    std::string e_err;
    bool done = a->GetItem(i, &e, &e_err) &&
                (e.name.empty() ? Fail(&e_err, "entry " + std::to_string(i) + " has no name")
                                : a->Extract(i, e.name, &e_err));
    ++st.entries;
    if (done && installed) installed(e);
    if (!done && st.failed++ == 0 && err) *err = e_err;
  }
  return st.failed == 0;
}

}  // namespace unzip

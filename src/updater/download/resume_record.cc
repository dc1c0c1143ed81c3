#include "updater/download/resume_record.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text_util.h"
#include "platform/file_content.h"

namespace tamu {
namespace {

constexpr char kMagic[] = "qoru-update-resume 1";
constexpr uintmax_t kMaxRecordBytes = 8192;
constexpr size_t kMaxRecordCounts = 16;  // a delta download uses up to four connections

// Values come from URLs and header lines; a line break inside one would forge another field.
bool OneLine(const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; }

}  // namespace

bool ReadResumeRecord(const std::string& path, ResumeRecord* record) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  if (std::filesystem::file_size(path, ec) > kMaxRecordBytes || ec) return false;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  ResumeRecord r;
  bool has_url = false, has_md5 = false, has_total = false;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "url") {
      r.url = value, has_url = true;
    } else if (key == "md5") {
      r.md5 = value, has_md5 = true;
    } else if (key == "total") {
      if (value.empty() || value.size() > 19 ||
          value.find_first_not_of("0123456789") != std::string::npos)
        return false;
      r.total = std::stoull(value);
      has_total = true;
    } else if (key == "etag") {
      r.etag = value;
    } else if (key == "last-modified") {
      r.lastModified = value;
    } else if (key == "base") {
      r.base = value;
    } else if (key == "map") {
      r.map = value;
    } else if (key == "fetched") {
      std::istringstream numbers(value);
      std::string n;
      while (numbers >> n) {
        if (n.size() > 19 || n.find_first_not_of("0123456789") != std::string::npos ||
            r.fetched.size() >= kMaxRecordCounts)
          return false;
        r.fetched.push_back(std::stoull(n));
      }
    }
  }
  if (!has_url || !has_md5 || !has_total || r.url.empty() || r.total == 0) return false;
  *record = r;
  return true;
}

bool WriteResumeRecord(const std::string& path, const ResumeRecord& r, std::string* err) {
  if (!OneLine(r.url) || !OneLine(r.md5) || !OneLine(r.etag) || !OneLine(r.lastModified) ||
      !OneLine(r.base) || !OneLine(r.map)) {
    *err = "a value of the resume record spans lines";
    return false;
  }
  std::ostringstream out;
  out << kMagic << "\nurl " << r.url << "\nmd5 " << r.md5 << "\ntotal " << r.total << "\netag "
      << r.etag << "\nlast-modified " << r.lastModified << "\n";
  if (!r.map.empty()) {
    out << "base " << r.base << "\nmap " << r.map << "\nfetched";
    for (uint64_t n : r.fetched) out << ' ' << n;
    out << "\n";
  }
  return platform::WriteFileAtomically(path, out.str(), err);
}

std::string ResumeValidator(const ResumeRecord& r) {
  // If-Range takes a strong entity tag only ("W/..." is weak).
  if (r.etag.size() >= 2 && r.etag.front() == '"' && r.etag.back() == '"') return r.etag;
  return r.lastModified;
}

bool SamePackage(const ResumeRecord& a, const ResumeRecord& b) {
  return a.url == b.url && !a.md5.empty() && text::EqualsIgnoreCase(a.md5, b.md5) &&
         a.total == b.total && a.etag == b.etag && a.lastModified == b.lastModified &&
         a.base == b.base && a.map == b.map;
}

}  // namespace tamu

// The record that lets an interrupted download continue: it sits beside the section files
// ("update.resume" in the updater folder) and says which package they belong to.
//
// The section files alone cannot tell a half download of this package from one of another
// package, or of an older file on the server. The record names the package (URL and expected
// MD5), its length, and the server's validators (ETag, Last-Modified) from the probe that began
// it; a later run continues only when all of them still agree, and asks the server for the rest
// of each section with If-Range, so that a file changed meanwhile comes whole and the download
// starts over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamu {

constexpr char kResumeRecordName[] = "update.resume";

struct ResumeRecord {
  std::string url;  // host text + path, as the sections were asked for (after redirects)
  std::string md5;  // the expected digest
  uint64_t total = 0;
  std::string etag;
  std::string lastModified;
  // A delta download's (all empty for a full one): the base it copies from ("LENGTH MTIME" of
  // the file), the block map it follows (the MD5 of the map's bytes), and per connection of the
  // plan the bytes fetched so far, in that connection's order.
  std::string base;
  std::string map;
  std::vector<uint64_t> fetched;
};

// False when the file is missing, not a regular file, larger than a record can be, or not a
// record (every field must be there; total above 0).
bool ReadResumeRecord(const std::string& path, ResumeRecord* record);

// Replaces the record atomically.
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record, std::string* err);

// What If-Range carries: the entity tag when it is a strong one, else Last-Modified, else ""
// (nothing to ask with: such a download is not continued).
std::string ResumeValidator(const ResumeRecord& record);

// Whether `record` describes the same package at the same state on the server as `now`
// (URL, MD5 regardless of letter case, length, and the validators), and for a delta download
// from the same base along the same map.
bool SamePackage(const ResumeRecord& record, const ResumeRecord& now);

}  // namespace tamu

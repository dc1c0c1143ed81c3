#include "updater/download/http_download.h"

#include <easylogging++.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "common/text_util.h"
#include "updater/download/http_transfer.h"
#include "updater/download/md5.h"
#include "updater/download/ordered_hasher.h"
#include "updater/download/response_header.h"
#include "updater/download/resume_record.h"

namespace tamu {
namespace {

namespace fs = std::filesystem;

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void RemoveSectionFiles(const std::vector<CHttpSect>& sections) {
  for (const CHttpSect& s : sections) RemoveFile(s.sectFile);
}

// Unregisters a transfer when it goes out of scope.
struct Registered {
  TransferRegistry& registry;
  HttpTransfer* t;
  ~Registered() { registry.Unregister(t); }
};

}  // namespace

uint64_t GetSectFileSize(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

CHttpDownload::CHttpDownload(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

CHttpDownload::~CHttpDownload() { StopDownload(); }

void CHttpDownload::ShareTls(HttpTransfer& t, const Url& url) {
  t.SetExtraCaFile(extraCaFile_);
  if (!url.tls) return;
  std::lock_guard<std::mutex> lock(tlsMutex_);
  std::string err;
  // A CA file that cannot be used leaves the transfer to make its own context, which reports it.
  if (!tls_) tls_ = MakeTlsContext(extraCaFile_, &err);
  t.SetTlsContext(tls_);
}

void CHttpDownload::StopDownload() {
  // Sections are ended whether or not a chunk has arrived yet: one still waiting for its first
  // byte would otherwise wait without a bound once the watchdog is gone.
  transfers_.EndAll();
}

void CHttpDownload::RequestStop() {
  stopRequested_ = true;
  StopDownload();
}

int64_t CHttpDownload::GetHttpFileSize(Url& url, DownloadInfo& info) {
  // A probe of its own (not part of GetHttpFile) is not touched by an earlier stop.
  transfers_.Reset();
  return Probe(url, info, OpenRange(0));
}

int64_t CHttpDownload::Probe(Url& url, DownloadInfo& info, const std::string& range) {
  HttpTransfer t;
  ShareTls(t, url);
  probeEtag_.clear();
  probeLastModified_.clear();
  const ProxyRoute route = proxies_.For(url);
  if (!transfers_.Register(&t)) return 0;
  t.SetDeadline(std::chrono::milliseconds(timings_.probeMs));
  std::string body, err;
  HttpTransfer::Status st = t.Open(url, route, range, &body, &err);
  transfers_.Unregister(&t);
  const ResponseHeader& h = t.header();
  switch (st) {
    case HttpTransfer::Status::kOk: {
      uint64_t size = static_cast<uint32_t>(h.totalSize);
      info.totalSize = size;
      probeEtag_ = h.etag;
      probeLastModified_ = h.lastModified;
      return static_cast<int64_t>(size);
    }
    case HttpTransfer::Status::kRejected: {
      if (!err.empty()) LOG(ERROR) << "size probe of " << url.Text() << ": " << err;
      if (h.statusCode == 416) RemoveFile(folder_ + "update.td");
      if (h.statusCode < 300 || h.statusCode > 399) return 0;
      std::string why;
      if (!ResolveRedirect(h.location, &url, &why)) {
        LOG(ERROR) << "redirect of " << url.Text() << " refused: " << why;
        WriteStdout(" exception = " + why + "\n");
        return 0;
      }
      return -302;
    }
    case HttpTransfer::Status::kClosedEarly:
      info.totalSize = 0;
      return 0;
    case HttpTransfer::Status::kAborted:
      if (!transfers_.ending()) {
        std::string why = "no response header within the time limit";
        if (!route.direct) why += " (through proxy " + route.server.Text() + ")";
        LOG(ERROR) << "size probe of " << url.Text() << " failed: " << why;
        WriteStdout(" exception = " + why + "\n");
      }
      return 0;
    case HttpTransfer::Status::kError:
    case HttpTransfer::Status::kEnd:
      LOG(ERROR) << "size probe of " << url.Text() << " failed: " << err;
      WriteStdout(" exception = " + err + "\n");
      return 0;
  }
  return 0;
}

bool CHttpDownload::FetchSmallFile(Url url, size_t limit, std::string* body, std::string* err) {
  // A GET may be sent again when its connection ended before any answer (a server that closed
  // an accepted connection): twice at most, on a new connection each time.
  int closedEarly = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    HttpTransfer t;
    ShareTls(t, url);
    const ProxyRoute route = proxies_.For(url);
    if (!transfers_.Register(&t)) {
      *err = "stopped";
      return false;
    }
    Registered registered{transfers_, &t};
    t.SetDeadline(std::chrono::milliseconds(timings_.probeMs));
    std::string data;
    err->clear();
    HttpTransfer::Status st = t.Open(url, route, OpenRange(0), &data, err);
    const ResponseHeader& h = t.header();
    if (st == HttpTransfer::Status::kRejected && h.statusCode >= 300 && h.statusCode <= 399) {
      if (!ResolveRedirect(h.location, &url, err)) return false;
      continue;
    }
    if (st == HttpTransfer::Status::kRejected) {
      if (err->empty())
        *err = "the server answered " + url.Text() + " with status " +
               std::to_string(h.statusCode);
      return false;
    }
    if (st == HttpTransfer::Status::kAborted) {
      *err = transfers_.ending() ? "stopped" : "no answer within the time limit";
      return false;
    }
    if (st == HttpTransfer::Status::kClosedEarly && closedEarly < 2) {
      ++closedEarly;
      LOG(INFO) << url.Text() << ": the connection ended before an answer, asked again";
      continue;
    }
    if (st != HttpTransfer::Status::kOk) {
      if (st == HttpTransfer::Status::kClosedEarly) *err = "the connection ended early";
      return false;
    }
    char buf[4096];
    while (data.size() <= limit) {
      size_t n = 0;
      HttpTransfer::Status rs = t.Read(buf, sizeof buf, &n, err);
      if (rs == HttpTransfer::Status::kEnd) break;
      if (rs != HttpTransfer::Status::kOk) {
        if (rs == HttpTransfer::Status::kAborted)
          *err = transfers_.ending() ? "stopped" : "no answer within the time limit";
        return false;
      }
      data.append(buf, n);
    }
    if (data.size() > limit + 1) data.resize(limit + 1);
    *body = std::move(data);
    return true;
  }
  *err = "too many redirects";
  return false;
}

SectionRunner::Setup CHttpDownload::RunnerSetup(const Url& url) {
  SectionRunner::Setup setup;
  setup.url = url;
  setup.route = proxies_.For(url);
  setup.prepare = [this, url](HttpTransfer& t) { ShareTls(t, url); };
  setup.download = &transfers_;
  setup.timings = timings_;
  setup.afterSections = testHooks_.afterSections;
  return setup;
}

bool CHttpDownload::BeginCall(DownloadInfo& info) {
  {
    std::lock_guard<std::mutex> lock(info.lock());
    info.filePath = folder_ + "update.td";
  }
  resumed_ = false;
  stalled_ = false;
  {
    // A fresh context per download: the system's store may have changed since the last one.
    std::lock_guard<std::mutex> lock(tlsMutex_);
    tls_.reset();
  }
  proxies_.Forget();
  // The stop of an earlier call is cleared before the user's mark is looked at: a user stop
  // (the mark, then StopDownload) that lands between the two would otherwise be wiped out and
  // the whole download would run. A stop that came between two calls (e.g. between the
  // attempts after redirects) is honoured here.
  transfers_.Reset();
  if (TakeStopRequest()) {
    LOG(INFO) << "stop download avtive by user";
    return false;
  }
  digest_.clear();
  digestPath_.clear();
  return true;
}

int32_t CHttpDownload::GetHttpFile(Url& url, DownloadInfo& info) {
  std::string filePath = folder_ + "update.td";
  if (!BeginCall(info)) return kDownloadStopped;
  summary_.delta = false;
  summary_.fetchBytes = summary_.copyBytes = 0;
  int64_t total = Probe(url, info, OpenRange(0));
  total_ = total;
  LOG(INFO) << "zip total size: " << total;
  if (total <= 0) {
    if (TakeStopRequest()) {
      LOG(INFO) << "stop download avtive by user";
      return kDownloadStopped;
    }
    return total == -302 ? kDownloadRedirected : kDownloadNoSize;
  }

  // What the section files on disk belong to, and whether they continue this package.
  const uint32_t t32 = static_cast<uint32_t>(total);
  const std::string recordPath = folder_ + kResumeRecordName;
  ResumeRecord now;
  now.url = url.Text();
  now.md5 = info.md5;
  now.total = t32;
  now.etag = probeEtag_;
  now.lastModified = probeLastModified_;
  const std::string validator = ResumeValidator(now);
  ResumePlan plan =
      PlanResume(LayOutSections(t32, filePath, &info), recordPath, now, resumeAllowed_);

  for (int pass = 0;; ++pass) {
    if (!plan.resume) {
      plan.onDisk.assign(kSections, 0);
      DiscardPartial();
      // A record is kept only when the server gave something to ask If-Range with.
      std::string err;
      if (!validator.empty() && !WriteResumeRecord(recordPath, now, &err))
        LOG(ERROR) << "resume record not written: " << err;
    }
    resumed_ = plan.resume;
    bool restart = false;
    int32_t r = RunSections(url, info, t32, plan, validator, &restart);
    if (!restart || pass > 0) return r;
    LOG(INFO) << "the server's answers do not continue the section files; starting over";
    plan = ResumePlan();
    info.downloadedSize = 0;
  }
}

void CHttpDownload::DiscardPartial() {
  for (int i = 0; i < kSections; ++i) RemoveFile(folder_ + "update.td" + std::to_string(i));
  RemoveFile(folder_ + "update.td");
  RemoveFile(folder_ + kResumeRecordName);
}

int32_t CHttpDownload::RunSections(const Url& url, DownloadInfo& info, uint32_t t32,
                                   const ResumePlan& plan, const std::string& validator,
                                   bool* restart) {
  const std::string filePath = folder_ + "update.td";
  std::vector<CHttpSect> sections = LayOutSections(t32, filePath, &info);
  for (CHttpSect& sect : sections) {
    // What is on disk counts from the start, in the section and in the progress shown.
    sect.downloaded = static_cast<uint32_t>(plan.onDisk[sect.index]);
    info.downloadedSize += plan.onDisk[sect.index];
    if (plan.resume) {
      sect.closed = true;
      sect.ifRange = validator;
    }
  }
  SectionRunner runner(RunnerSetup(url));
  OrderedHasher hasher(sections, runner.progressLock(), runner.progress());
  runner.Run(sections, kSections);
  stalled_ = runner.stalled();

  if (TakeStopRequest()) {
    hasher.Finish(false);
    LOG(INFO) << "stop download avtive by user";
    return kDownloadStopped;  // the sections and the record stay for the next run
  }
  LOG(INFO) << "update zip download finish";
  bool refused = false, shortSection = false;
  for (const CHttpSect& sect : sections) {
    refused = refused || sect.refused;
    shortSection = shortSection || sect.downloaded < sect.end - sect.start;
    if (sect.refusedStatus == 416) RemoveFile(filePath);
  }
  if (refused && plan.resume) {
    hasher.Finish(false);
    *restart = true;
    return kDownloadShort;
  }
  if (refused || shortSection) {
    hasher.Finish(false);
    LOG(INFO) << "tempFile size is not enough.";
    // A connection that failed (no answer, a stall, a drop) leaves what arrived for the next
    // run; an answer that refused a range makes the files worthless.
    if (refused || validator.empty()) DiscardPartial();
    return kDownloadShort;
  }

  // Combining runs while the hasher finishes the last sections; the section files are deleted
  // once both are done with them.
  // Section 0 already starts the file: it becomes the combined file, cut to its length, and only
  // the other three are copied behind it. Where that cannot be done, all four are copied.
  std::FILE* out = nullptr;
  size_t first = 0;
  {
    std::error_code ec;
    fs::rename(sections[0].sectFile, filePath, ec);
    if (!ec) fs::resize_file(filePath, sections[0].end - sections[0].start, ec);
    if (!ec) out = std::fopen(filePath.c_str(), "r+b");
    if (out) first = 1;
  }
  if (!out) out = std::fopen(filePath.c_str(), "wb");
  if (!out) {
    hasher.Finish(false);
    DiscardPartial();
    return kDownloadCreateFailed;
  }
  bool combined = true;
  for (size_t i = first; i < sections.size(); ++i) {
    if (!FileCombine(sections[i], out)) {
      combined = false;
      break;
    }
  }
  // A combined file that was not written out whole must not pass for the digest of its parts.
  if (std::fclose(out) != 0) combined = false;
  std::string digest = hasher.Finish(combined);
  RemoveSectionFiles(sections);
  RemoveFile(folder_ + kResumeRecordName);
  if (!combined) {
    RemoveFile(filePath);
    return kDownloadCombineFailed;
  }
  digest_ = digest;
  digestPath_ = filePath;
  summary_.fetchBytes = t32;
  for (size_t i = 0; i < plan.onDisk.size(); ++i) summary_.fetchBytes -= plan.onDisk[i];
  return kDownloadOk;
}

bool CHttpDownload::FileCombine(const CHttpSect& s, std::FILE* out) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(s.sectFile.c_str(), "rb"),
                                                     std::fclose);
  if (!in) {
    LOG(ERROR) << "open file failed. [" << s.sectFile;
    return false;
  }
  if (std::fseek(out, static_cast<long>(s.start), SEEK_SET) != 0) return false;
  std::vector<char> buf(1 << 20);
  uint64_t left = s.end - s.start;
  while (left > 0) {
    size_t n = std::fread(buf.data(), 1, std::min<uint64_t>(left, buf.size()), in.get());
    if (n == 0) break;
    if (std::fwrite(buf.data(), 1, n, out) != n) {
      LOG(ERROR) << "write combined file failed";
      return false;
    }
    left -= n;
  }
  return left == 0;
}

int32_t CHttpDownload::VerifyDownloadFile(DownloadInfo& info) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(info.lock());
    path = info.filePath;
  }
  auto fail = [&](int32_t code) {
    RemoveFile(path);
    info.downloadedSize = 0;
    return code;
  };
  if (static_cast<int64_t>(GetSectFileSize(path)) != total_ || total_ <= 0)
    return fail(kDownloadShort);
  // The digest computed while the sections arrived belongs to exactly this file, whose parts
  // were copied in whole (checked) and whose length was just checked; otherwise read the file.
  std::string digest;
  if (!digest_.empty() && digestPath_ == path)
    digest = digest_;
  else
    MD5_CTX::GetFileMD5(digest, path);
  digest_.clear();
  digestPath_.clear();
  std::string want = info.md5;
  // An empty digest (unreadable file) or an empty expectation never matches.
  if (digest.empty() || want.empty() || !text::EqualsIgnoreCase(digest, want)) {
    LOG(INFO) << "zip file md5: " << digest << " want md5: " << want;
    return fail(kDownloadMd5Wrong);
  }
  return kDownloadOk;
}

int32_t CHttpDownload::PublishPackage(DownloadInfo& info) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(info.lock());
    path = info.filePath;
  }
  std::error_code ec;
  fs::rename(path, folder_ + "update.zip", ec);
  if (ec) {
    // A package that is not in place must not be reported as ready.
    LOG(ERROR) << "rename to update.zip failed: " << ec.message();
    RemoveFile(path);
    info.downloadedSize = 0;
    return kDownloadShort;
  }
  return kDownloadOk;
}

int32_t CHttpDownload::CheckDownloadFile(DownloadInfo& info) {
  int32_t r = VerifyDownloadFile(info);
  return r == kDownloadOk ? PublishPackage(info) : r;
}

}  // namespace tamu

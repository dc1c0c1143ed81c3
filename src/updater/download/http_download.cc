#include "updater/download/http_download.h"

#include <easylogging++.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text_util.h"
#include "updater/download/engine_state.h"
#include "updater/download/http_transfer.h"
#include "updater/download/md5.h"
#include "updater/download/ordered_hasher.h"
#include "updater/download/redirect_location.h"
#include "updater/download/resume_record.h"

namespace tamu {
namespace {

namespace fs = std::filesystem;

constexpr int kSections = 4;
// A download in which no worker wrote a chunk for this long is ended.
constexpr int kStallMs = 15000;
// A worker's read buffer: large reads keep the per-chunk work (one write, one flush, one lock)
// small next to the bytes moved.
constexpr size_t kChunkBytes = 512 * 1024;

// A running transfer that another thread may have to end: the probe or one worker.
struct TransferSlot {
  std::mutex m;
  HttpTransfer* transfer = nullptr;
};

// Process-wide engine state: one download at a time per process.
struct EngineState {
  int64_t total = 0;           // size from the last probe
  uint32_t activityCount = 0;  // chunks written by the workers (guarded by ProgressLock)
  std::array<TransferSlot, kSections> workers;
  TransferSlot probe;
  std::atomic<bool> ending{false};     // the running download's transfers are being ended
  std::condition_variable progressCv;  // a section grew (with ProgressLock)

  // The digest of the last combined file, computed while its sections arrived.
  std::string digest;
  std::string digestPath;

  // The validators of the last probe's answer.
  std::string probeEtag;
  std::string probeLastModified;

  // Watchdog control.
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool watchQuit = false;
};

EngineState& State() {
  static EngineState state;
  return state;
}

// Registers `t` in `slot` unless the download is being ended. False: do not start.
bool Register(TransferSlot& slot, HttpTransfer* t) {
  std::lock_guard<std::mutex> lock(slot.m);
  if (State().ending) return false;
  slot.transfer = t;
  return true;
}

void Unregister(TransferSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.m);
  slot.transfer = nullptr;
}

void AbortSlot(TransferSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.m);
  if (slot.transfer) slot.transfer->Abort();
}

// Ends all four workers at once: each blocked transfer returns, and each worker ends itself.
void EndWorkers() {
  State().ending = true;
  for (TransferSlot& slot : State().workers) AbortSlot(slot);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void RemoveSectionFiles(const std::vector<CHttpSect>& sections) {
  for (const CHttpSect& s : sections) RemoveFile(s.sectFile);
}

}  // namespace

std::mutex& ProgressLock() {
  static std::mutex m;
  return m;
}

std::atomic<bool> CHttpDownload::stopRequested{false};

uint64_t GetSectFileSize(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

CHttpDownload::CHttpDownload(std::string folder) : folder_(std::move(folder)) {
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

CHttpDownload::~CHttpDownload() { StopDownload(); }

void CHttpDownload::ShareTls(HttpTransfer& t, const std::string& host) {
  t.SetExtraCaFile(extraCaFile_);
  if (!SplitHost(host).tls) return;
  std::lock_guard<std::mutex> lock(tlsMutex_);
  std::string err;
  // A CA file that cannot be used leaves the transfer to make its own context, which reports it.
  if (!tls_) tls_ = MakeTlsContext(extraCaFile_, &err);
  t.SetTlsContext(tls_);
}

void CHttpDownload::StopDownload() {
  // Workers are ended whether or not a chunk has arrived yet: a worker still waiting for its
  // first byte would otherwise wait without a bound once the watchdog is gone.
  EndWorkers();
  AbortSlot(State().probe);
  std::lock_guard<std::mutex> lock(State().watchMutex);
  State().watchQuit = true;
  State().watchWake.notify_all();
}

int64_t CHttpDownload::GetHttpFileSize(std::string& host, std::string& urlPath,
                                       DownloadInfo& info) {
  // A probe of its own (not part of GetHttpFile) is not touched by an earlier stop.
  State().ending = false;
  return Probe(host, urlPath, info);
}

int64_t CHttpDownload::Probe(std::string& host, std::string& urlPath, DownloadInfo& info) {
  HttpTransfer t;
  ShareTls(t, host);
  State().probeEtag.clear();
  State().probeLastModified.clear();
  if (!Register(State().probe, &t)) return 0;
  t.SetDeadline(std::chrono::milliseconds(kProbeTimeoutMs));
  std::string body, err;
  HttpTransfer::Status st = t.Open(host, BuildRequest(host, urlPath, 0), &body, &err);
  Unregister(State().probe);
  const ResponseHeader& h = t.header();
  switch (st) {
    case HttpTransfer::Status::kOk: {
      uint64_t size = static_cast<uint32_t>(h.totalSize);
      info.totalSize = size;
      State().probeEtag = h.etag;
      State().probeLastModified = h.lastModified;
      return static_cast<int64_t>(size);
    }
    case HttpTransfer::Status::kRejected: {
      if (h.statusCode == 416) RemoveFile(folder_ + "update.td");
      if (h.statusCode < 300 || h.statusCode > 399) return 0;
      std::string why;
      if (!ResolveRedirect(h.location, &host, &urlPath, &why)) {
        LOG(ERROR) << "redirect of " << host << urlPath << " refused: " << why;
        WriteStdout(" exception = " + why + "\n");
        return 0;
      }
      return -302;
    }
    case HttpTransfer::Status::kClosedEarly:
      info.totalSize = 0;
      return 0;
    case HttpTransfer::Status::kAborted:
      if (!State().ending) WriteStdout(" exception = no response header within the time limit\n");
      return 0;
    case HttpTransfer::Status::kError:
    case HttpTransfer::Status::kEnd:
      LOG(ERROR) << "size probe of " << host << urlPath << " failed: " << err;
      WriteStdout(" exception = " + err + "\n");
      return 0;
  }
  return 0;
}

bool CHttpDownload::FetchSmallFile(std::string host, std::string urlPath, size_t limit,
                                   std::string* body, std::string* err) {
  // A GET may be sent again when its connection ended before any answer (a server that closed
  // an accepted connection): twice at most, on a new connection each time.
  int closedEarly = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    HttpTransfer t;
    ShareTls(t, host);
    if (!Register(State().probe, &t)) {
      *err = "stopped";
      return false;
    }
    struct Unreg {
      ~Unreg() { Unregister(State().probe); }
    } unreg;
    t.SetDeadline(std::chrono::milliseconds(kProbeTimeoutMs));
    std::string data;
    HttpTransfer::Status st = t.Open(host, BuildRequest(host, urlPath, 0), &data, err);
    const ResponseHeader& h = t.header();
    if (st == HttpTransfer::Status::kRejected && h.statusCode >= 300 && h.statusCode <= 399) {
      if (!ResolveRedirect(h.location, &host, &urlPath, err)) return false;
      continue;
    }
    if (st == HttpTransfer::Status::kRejected) {
      *err =
          "the server answered " + host + urlPath + " with status " + std::to_string(h.statusCode);
      return false;
    }
    if (st == HttpTransfer::Status::kAborted) {
      *err = "no answer within the time limit";
      return false;
    }
    if (st == HttpTransfer::Status::kClosedEarly && closedEarly < 2) {
      ++closedEarly;
      LOG(INFO) << host << urlPath << ": the connection ended before an answer, asked again";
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
        if (rs == HttpTransfer::Status::kAborted) *err = "no answer within the time limit";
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

int32_t CHttpDownload::GetHttpFile(std::string& host, std::string& urlPath, DownloadInfo& info) {
  EngineState& st = State();
  {
    std::lock_guard<std::mutex> lock(ProgressLock());
    info.filePath = folder_ + "update.td";
  }
  resumed_ = false;
  {
    // A fresh context per download: the system's store may have changed since the last one.
    std::lock_guard<std::mutex> lock(tlsMutex_);
    tls_.reset();
  }
  // The stop state of an earlier call is cleared before stopRequested is looked at: a user stop
  // (stopRequested, then StopDownload) that lands between the two would otherwise be wiped out
  // and the whole download would run. A stop that came between two calls (e.g. between the
  // attempts after redirects) is honoured here.
  st.ending = false;
  {
    std::lock_guard<std::mutex> lock(st.watchMutex);
    st.watchQuit = false;
  }
  if (stopRequested.exchange(false)) {
    LOG(INFO) << "stop download avtive by user";
    return kDownloadStopped;
  }
  st.digest.clear();
  st.digestPath.clear();
  int64_t total = Probe(host, urlPath, info);
  st.total = total;
  LOG(INFO) << "zip total size: " << total;
  if (total <= 0) {
    if (stopRequested.exchange(false)) {
      LOG(INFO) << "stop download avtive by user";
      return kDownloadStopped;
    }
    return total == -302 ? kDownloadRedirected : kDownloadNoSize;
  }

  // What the section files on disk belong to, and whether they continue this package.
  const uint32_t t32 = static_cast<uint32_t>(total);
  const std::string recordPath = folder_ + kResumeRecordName;
  ResumeRecord now;
  now.url = host + urlPath;
  now.md5 = info.md5;
  now.total = t32;
  now.etag = st.probeEtag;
  now.lastModified = st.probeLastModified;
  const std::string validator = ResumeValidator(now);
  std::vector<uint64_t> onDisk(kSections, 0);
  bool resume = false;
  ResumeRecord kept;
  if (resumeAllowed_ && !validator.empty() && ReadResumeRecord(recordPath, &kept) &&
      SamePackage(kept, now)) {
    resume = true;
    const uint32_t s = t32 / kSections;
    for (int i = 0; i < kSections; ++i) {
      const uint32_t len = i == kSections - 1 ? t32 - i * s : s;
      const std::string file = info.filePath + std::to_string(i);
      std::error_code ec;
      fs::file_status status = fs::symlink_status(file, ec);
      onDisk[i] = fs::is_regular_file(status) ? GetSectFileSize(file) : 0;
      if (onDisk[i] > len) {
        // Sections are written up to their end and no further: this file is not ours.
        LOG(INFO) << "section file " << file << " is longer than its range; starting over";
        resume = false;
      } else if (fs::exists(status) && !fs::is_regular_file(status)) {
        // A link or a folder in a section's place is not continued (appending would write
        // wherever it points); starting over removes it.
        LOG(INFO) << "section file " << file << " is not a regular file; starting over";
        resume = false;
      }
    }
  }
  if (resume) {
    uint64_t have = 0;
    for (uint64_t n : onDisk) have += n;
    LOG(INFO) << "resuming " << now.url << ": " << have << " of " << t32 << " bytes on disk";
  }

  for (int pass = 0;; ++pass) {
    if (!resume) {
      std::fill(onDisk.begin(), onDisk.end(), 0);
      DiscardPartial();
      // A record is kept only when the server gave something to ask If-Range with.
      std::string err;
      if (!validator.empty() && !WriteResumeRecord(recordPath, now, &err))
        LOG(ERROR) << "resume record not written: " << err;
    }
    resumed_ = resume;
    bool restart = false;
    int32_t r = RunSections(host, urlPath, info, t32, resume, validator, onDisk, &restart);
    if (!restart || pass > 0) return r;
    LOG(INFO) << "the server's answers do not continue the section files; starting over";
    resume = false;
    info.downloadedSize = 0;
    st.ending = false;
    std::lock_guard<std::mutex> lock(st.watchMutex);
    st.watchQuit = false;
  }
}

void CHttpDownload::DiscardPartial() {
  for (int i = 0; i < kSections; ++i) RemoveFile(folder_ + "update.td" + std::to_string(i));
  RemoveFile(folder_ + "update.td");
  RemoveFile(folder_ + kResumeRecordName);
}

int32_t CHttpDownload::RunSections(const std::string& host, const std::string& urlPath,
                                   DownloadInfo& info, uint32_t t32, bool resume,
                                   const std::string& validator,
                                   const std::vector<uint64_t>& onDisk, bool* restart) {
  EngineState& st = State();
  uint32_t s = t32 / kSections;
  std::vector<CHttpSect> sections(kSections);
  std::vector<std::thread> workers;
  for (int i = 0; i < kSections; ++i) {
    CHttpSect& sect = sections[i];
    sect.host = host;
    sect.urlPath = urlPath;
    sect.sectFile = info.filePath + std::to_string(i);
    sect.info = &info;
    sect.index = i;
    sect.start = i * s;
    sect.end = i == kSections - 1 ? t32 : (i + 1) * s;
    // What is on disk counts from the start, in the section and in the progress shown.
    sect.downloaded = static_cast<uint32_t>(onDisk[i]);
    info.downloadedSize += onDisk[i];
    if (resume) sect.ifRange = validator;
  }
  for (CHttpSect& sect : sections) {
    if (sect.downloaded >= sect.end - sect.start) continue;  // complete from an earlier run
    workers.emplace_back([this, &sect] { ThreadHttpDownload(sect); });
  }
  OrderedHasher hasher(sections, ProgressLock(), st.progressCv);
  std::thread watchdog([this] { ThreadDownloadWatch(); });
  LOG(INFO) << "wait update zip download....";
  for (std::thread& w : workers) w.join();
  {
    // The watchdog watches only this download: it leaves now without ending anything.
    std::lock_guard<std::mutex> lock(st.watchMutex);
    st.watchQuit = true;
    st.watchWake.notify_all();
  }
  watchdog.join();
  {
    std::lock_guard<std::mutex> lock(ProgressLock());
    st.activityCount = 0;
  }

  if (stopRequested.exchange(false)) {
    hasher.Finish(false);
    LOG(INFO) << "stop download avtive by user";
    return kDownloadStopped;  // the sections and the record stay for the next run
  }
  LOG(INFO) << "update zip download finish";
  bool refused = false, shortSection = false;
  for (const CHttpSect& sect : sections) {
    refused = refused || sect.refused;
    shortSection = shortSection || sect.downloaded < sect.end - sect.start;
  }
  if (refused && resume) {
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
    fs::rename(sections[0].sectFile, info.filePath, ec);
    if (!ec) fs::resize_file(info.filePath, sections[0].end - sections[0].start, ec);
    if (!ec) out = std::fopen(info.filePath.c_str(), "r+b");
    if (out) first = 1;
  }
  if (!out) out = std::fopen(info.filePath.c_str(), "wb");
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
    RemoveFile(info.filePath);
    return kDownloadCombineFailed;
  }
  st.digest = digest;
  st.digestPath = info.filePath;
  return kDownloadOk;
}

void CHttpDownload::ThreadHttpDownload(CHttpSect& section) {
  EngineState& st = State();
  TransferSlot& slot = st.workers[section.index];
  HttpTransfer t;
  ShareTls(t, section.host);
  if (!Register(slot, &t)) return;
  struct Unreg {
    TransferSlot& s;
    ~Unreg() { Unregister(s); }
  } unreg{slot};

  const uint32_t want = section.end - section.start;
  const uint32_t from = section.start + section.downloaded;
  std::string request = section.ifRange.empty()
                            ? BuildRequest(section.host, section.urlPath, from)
                            : BuildResumeRequest(section.host, section.urlPath, from,
                                                 section.end - 1, section.ifRange);
  LOG(INFO) << "section size: " << want;

  std::string body, err;
  HttpTransfer::Status status = t.Open(section.host, request, &body, &err);
  if (status == HttpTransfer::Status::kRejected) {
    if (t.header().statusCode == 416) RemoveFile(folder_ + "update.td");
    section.refused = true;
    return;
  }
  if (status == HttpTransfer::Status::kAborted || status == HttpTransfer::Status::kClosedEarly)
    return;
  if (status != HttpTransfer::Status::kOk) {
    LOG(ERROR) << "section " << section.index << ": " << err;
    WriteStdout("Exception: " + err + "\n");
    return;
  }
  // A resumed range must come back as exactly that range: a 200 means the file changed on the
  // server (If-Range) or the server ignores ranges; either way the bytes on disk do not go on.
  if (!section.ifRange.empty() &&
      (t.header().statusCode != 206 || static_cast<uint32_t>(t.header().rangeStart) != from)) {
    LOG(INFO) << "section " << section.index << ": resumed range answered with status "
              << t.header().statusCode << " from byte " << t.header().rangeStart;
    section.refused = true;
    return;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
  bool opened = false;
  std::vector<char> buf(kChunkBytes);
  // Every chunk goes to the section file and is flushed before it counts. A section file holds
  // its range and nothing past it, so a later run can tell a sound file from a foreign one.
  auto take = [&](const char* data, size_t n) -> bool {
    if (!opened) {
      opened = true;
      file.reset(std::fopen(section.sectFile.c_str(), "ab"));
    }
    uint32_t done;
    {
      std::lock_guard<std::mutex> lock(ProgressLock());
      done = section.downloaded;
    }
    size_t keep = std::min<size_t>(n, want > done ? want - done : 0);
    bool written = false;
    if (file && keep > 0) {
      written = std::fwrite(data, 1, keep, file.get()) == keep && std::fflush(file.get()) == 0;
      if (!written) WriteStdout(" exception = write to " + section.sectFile + " failed\n");
    }
    std::lock_guard<std::mutex> lock(ProgressLock());
    if (written) {
      section.downloaded += static_cast<uint32_t>(keep);
      section.info->downloadedSize += keep;
      st.progressCv.notify_all();
    }
    // Only bytes count as activity: a header without body must not satisfy the watchdog.
    if (n > 0) ++st.activityCount;
    return section.downloaded >= want;
  };

  bool complete = take(body.data(), body.size());
  HttpTransfer::Status rs = HttpTransfer::Status::kOk;
  while (!complete) {
    if (st.ending) return;
    size_t n = 0;
    rs = t.Read(buf.data(), buf.size(), &n, &err);
    if (rs != HttpTransfer::Status::kOk) break;
    if (st.ending) return;
    complete = take(buf.data(), n);
  }
  file.reset();
  if (complete || rs == HttpTransfer::Status::kEnd || rs == HttpTransfer::Status::kAborted) return;
  LOG(INFO) << "error is not eof";
  LOG(ERROR) << "section " << section.index << ": " << err;
  WriteStdout("Exception: " + err + "\n");
}

void CHttpDownload::ThreadDownloadWatch() {
  EngineState& st = State();
  auto activity = [&] {
    std::lock_guard<std::mutex> lock(ProgressLock());
    return st.activityCount;
  };
  std::unique_lock<std::mutex> lock(st.watchMutex);
  auto sleep = [&](int ms) {
    return st.watchWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return st.watchQuit; });
  };
  // About 5 s for the first chunk of any worker...
  for (int i = 0; i < 5 && activity() == 0; ++i) {
    if (sleep(1000)) return;
  }
  if (activity() != 0) {
    // ...then the download ends once 15 s have passed in which no worker wrote a chunk. The
    // quiet time is measured from the last chunk seen, checked every second, rather than in
    // fixed 15 s blocks: with blocks, a chunk just after a block began would stretch a stall to
    // almost 30 s.
    uint32_t seen = activity();
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      if (sleep(1000)) return;
      const uint32_t count = activity();
      const auto now = std::chrono::steady_clock::now();
      if (count != seen) {
        seen = count;
        last = now;
      } else if (now - last >= std::chrono::milliseconds(kStallMs)) {
        break;
      }
    }
  }
  lock.unlock();
  LOG(INFO) << "download stalled, ending the section workers";
  EndWorkers();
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

int32_t CHttpDownload::CheckDownloadFile(DownloadInfo& info) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(ProgressLock());
    path = info.filePath;
  }
  auto fail = [&](int32_t code) {
    RemoveFile(path);
    info.downloadedSize = 0;
    return code;
  };
  if (static_cast<int64_t>(GetSectFileSize(path)) != State().total || State().total <= 0)
    return fail(kDownloadShort);
  // The digest computed while the sections arrived belongs to exactly this file, whose parts
  // were copied in whole (checked) and whose length was just checked; otherwise read the file.
  std::string digest;
  if (!State().digest.empty() && State().digestPath == path)
    digest = State().digest;
  else
    MD5_CTX::GetFileMD5(digest, path);
  State().digest.clear();
  State().digestPath.clear();
  std::string want = info.md5;
  // An empty digest (unreadable file) or an empty expectation never matches.
  if (digest.empty() || want.empty() || !text::EqualsIgnoreCase(digest, want)) {
    LOG(INFO) << "zip file md5: " << digest << " want md5: " << want;
    return fail(kDownloadMd5Wrong);
  }
  std::error_code ec;
  fs::rename(path, folder_ + "update.zip", ec);
  if (ec) {
    // A package that is not in place must not be reported as ready.
    LOG(ERROR) << "rename to update.zip failed: " << ec.message();
    return fail(kDownloadShort);
  }
  return kDownloadOk;
}

}  // namespace tamu

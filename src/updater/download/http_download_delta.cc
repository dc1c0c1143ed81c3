// CHttpDownload's delta download: the previous package's bytes copied, only the rest fetched.
#include <easylogging++.h>

#include <chrono>
#include <filesystem>

#include "platform/file_stream.h"
#include "updater/download/delta_assembler.h"
#include "updater/download/delta_plan.h"
#include "updater/download/http_download.h"
#include "updater/download/md5.h"
#include "updater/download/response_header.h"
#include "updater/download/resume_record.h"

namespace tamu {
namespace {

namespace fs = std::filesystem;

// Which base a resumed delta copied from: its length and modification time. The base is
// replaced by a rename, never written in place, so another base shows here.
std::string BaseIdentity(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return "";
  const auto time = fs::last_write_time(path, ec);
  if (ec) return "";
  return std::to_string(size) + " " + std::to_string(time.time_since_epoch().count());
}

std::string Md5Of(const std::string& bytes) {
  MD5_CTX md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.FinalHex();
}

// The bytes each connection has fetched, read under the runner's lock.
std::vector<uint64_t> Fetched(const std::vector<CHttpSect>& sections, std::mutex& lock) {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<uint64_t> n;
  for (const CHttpSect& s : sections) n.push_back(s.downloaded);
  return n;
}

}  // namespace

bool CHttpDownload::LoadBlockMap(DeltaSource& source) {
  if (source.asked) return source.refusal.empty();
  source.asked = true;
  const std::string where = source.mapUrl.Text();
  // The new package's length is not known before the probe: the base's bounds what is read, and
  // the package's bounds what is used (GetDeltaFile).
  const uint64_t limit = BlockMapByteLimit(GetSectFileSize(source.basePath));
  LOG(INFO) << "fetching the block map " << where;
  std::string err;
  if (!FetchSmallFile(source.mapUrl, limit, &source.mapBytes, &err)) {
    source.refusal = "no block map at " + where + " (" + err + ")";
    return false;
  }
  if (source.mapBytes.size() > limit) {
    source.refusal = "the block map at " + where + " is larger than " + std::to_string(limit) +
                     " bytes";
    return false;
  }
  if (!ReadBlockMap(source.mapBytes, &source.map, &err)) {
    source.refusal = "the block map at " + where + " is refused: " + err;
    return false;
  }
  return true;
}

int32_t CHttpDownload::GetDeltaFile(Url& url, DownloadInfo& info, DeltaSource& source,
                                    std::string* fallBack) {
  fallBack->clear();
  const std::string filePath = folder_ + "update.td";
  if (!BeginCall(info)) return kDownloadStopped;
  auto stopped = [&] {
    if (!TakeStopRequest()) return false;
    LOG(INFO) << "stop download avtive by user";
    return true;
  };
  summary_ = TransferSummary();
  const bool loaded = LoadBlockMap(source);
  summary_.mapBytes = source.mapBytes.size();
  if (!loaded) {
    if (stopped()) return kDownloadStopped;
    *fallBack = source.refusal;
    return kDownloadShort;
  }

  // One byte is enough to learn the length and the validators: the whole-file probe would send
  // tens of KiB that a delta then throws away.
  const int64_t total = Probe(url, info, ClosedRange(0, 0, ""));
  total_ = total;
  LOG(INFO) << "zip total size: " << total;
  if (total <= 0) {
    if (stopped()) return kDownloadStopped;
    return total == -302 ? kDownloadRedirected : kDownloadNoSize;
  }
  const BlockMap& map = source.map;
  if (!map.Describes(static_cast<uint64_t>(total), info.md5)) {
    *fallBack = "the block map at " + source.mapUrl.Text() + " describes another package (" +
                std::to_string(map.packageLength) + " bytes, MD5 " + map.md5Hex() +
                "; the package: " + std::to_string(total) + " bytes, MD5 " + info.md5 + ")";
    return kDownloadShort;
  }
  if (source.mapBytes.size() > BlockMapByteLimit(static_cast<uint64_t>(total))) {
    *fallBack = "the block map at " + source.mapUrl.Text() + " is too large for its package";
    return kDownloadShort;
  }

  DeltaPlan plan;
  PlanOptions options;
  options.stop = [this] { return transfers_.ending(); };
  std::string err;
  if (!PlanDelta(source.basePath, map, options, &plan, &err)) {
    if (stopped()) return kDownloadStopped;
    if (transfers_.ending()) return kDownloadShort;
    *fallBack = "the base cannot be used: " + err;
    return kDownloadShort;
  }
  size_t ranges = 0;
  for (const auto& c : plan.connections) ranges += c.size();
  LOG(INFO) << "delta: copying " << plan.copyBytes << " bytes from the base, fetching "
            << plan.fetchBytes << " bytes in " << ranges << " ranges over "
            << plan.connections.size() << " connections";

  // What a later run needs to continue this one: the package, the base, the map, and per
  // connection what it fetched.
  const std::string recordPath = folder_ + kResumeRecordName;
  ResumeRecord now;
  now.url = url.Text();
  now.md5 = info.md5;
  now.total = static_cast<uint64_t>(total);
  now.etag = probeEtag_;
  now.lastModified = probeLastModified_;
  now.base = BaseIdentity(source.basePath);
  now.map = Md5Of(source.mapBytes);
  const std::string validator = ResumeValidator(now);

  std::vector<CHttpSect> sections(plan.connections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    sections[i].index = static_cast<int>(i);
    sections[i].pieces = plan.connections[i];
    sections[i].sectFile = filePath;
    sections[i].info = &info;
    sections[i].closed = true;
    sections[i].ifRange = validator;
  }
  ResumeRecord kept;
  std::error_code ec;
  const fs::file_status outStatus = fs::symlink_status(filePath, ec);
  bool resume = resumeAllowed_ && !validator.empty() && ReadResumeRecord(recordPath, &kept) &&
                SamePackage(kept, now) && kept.fetched.size() == sections.size() &&
                fs::is_regular_file(outStatus) &&
                GetSectFileSize(filePath) == static_cast<uint64_t>(total);
  for (size_t i = 0; resume && i < sections.size(); ++i)
    resume = kept.fetched[i] <= sections[i].Wanted();
  uint64_t have = 0;
  if (resume) {
    for (size_t i = 0; i < sections.size(); ++i) {
      sections[i].downloaded = static_cast<uint32_t>(kept.fetched[i]);
      have += kept.fetched[i];
    }
    LOG(INFO) << "resuming the delta of " << now.url << ": " << have << " of "
              << plan.fetchBytes << " bytes on disk";
  } else {
    DiscardPartial();
  }
  resumed_ = resume;
  platform::FileWriter out;  // kept open for the checkpoints' sync
  if (!out.Open(filePath, &err) || !out.SetLength(static_cast<uint64_t>(total), &err)) {
    LOG(ERROR) << err;
    DiscardPartial();
    return kDownloadCreateFailed;
  }
  // Counts in the record are only ever of bytes already on the disk: a power cut after the
  // record must not leave it vouching for bytes that never got there.
  auto save = [&](const std::vector<uint64_t>& fetched) {
    if (validator.empty()) return;
    ResumeRecord r = now;
    r.fetched = fetched;
    std::string why;
    if (!out.Sync(&why) || !WriteResumeRecord(recordPath, r, &why))
      LOG(ERROR) << "resume record not written: " << why;
  };
  if (!resume) save(std::vector<uint64_t>(sections.size(), 0));
  info.totalSize = plan.fetchBytes;
  info.downloadedSize = have;

  SectionRunner::Setup setup = RunnerSetup(url);
  SectionRunner* running = nullptr;
  std::vector<uint64_t> saved = resume ? kept.fetched : std::vector<uint64_t>(sections.size(), 0);
  auto lastSave = std::chrono::steady_clock::now();
  setup.tick = [&] {
    const auto t = std::chrono::steady_clock::now();
    if (t - lastSave < std::chrono::seconds(1)) return;
    lastSave = t;
    std::vector<uint64_t> fetched = Fetched(sections, running->progressLock());
    if (fetched != saved) save(saved = fetched);
  };
  SectionRunner runner(std::move(setup));
  running = &runner;
  DeltaAssembler assembler(source.basePath, plan, filePath, sections, runner.progressLock(),
                           runner.progress());
  runner.Run(sections, static_cast<int>(sections.size()));
  stalled_ = runner.stalled();

  bool refused = false, shortSection = false;
  int32_t status = 0;
  for (const CHttpSect& s : sections) {
    if (s.refused) refused = true, status = s.refusedStatus;
    shortSection = shortSection || s.downloaded < s.Wanted();
  }
  const bool userStop = TakeStopRequest();
  if (userStop || refused || shortSection) {
    std::string why;
    assembler.Finish(false, &why);
    if (refused && !userStop) {
      DiscardPartial();
      *fallBack = "the server's answers do not continue the package (status " +
                  std::to_string(status) + ")";
      return kDownloadShort;
    }
    // What arrived stays for the next run, as after a failed connection of a full download.
    if (validator.empty())
      DiscardPartial();
    else
      save(Fetched(sections, runner.progressLock()));
    if (userStop) {
      LOG(INFO) << "stop download avtive by user";
      return kDownloadStopped;
    }
    LOG(INFO) << "tempFile size is not enough.";
    return kDownloadShort;
  }
  LOG(INFO) << "update zip download finish";
  const std::string digest = assembler.Finish(true, &err);
  std::string closeErr;
  const bool closed = out.Close(&closeErr);
  if (digest.empty() || !closed) {
    DiscardPartial();
    *fallBack = "the package could not be put together: " + (err.empty() ? closeErr : err);
    return kDownloadShort;
  }
  fs::remove(recordPath, ec);
  summary_.delta = true;
  summary_.mapBytes = source.mapBytes.size();
  summary_.fetchBytes = plan.fetchBytes - have;
  summary_.copyBytes = plan.copyBytes;
  digest_ = digest;
  digestPath_ = filePath;
  return kDownloadOk;
}

}  // namespace tamu

// CHttpDownload: the update package download in four parallel byte ranges, with a stall
// watchdog, joining of the section files and the length and MD5 check.
//
// One download at a time per object: its transfers, its stop flag, the total and validators of
// its last probe and the digest of its last combined file are the object's own. Two objects may
// download at once (into different folders).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/download/blockmap.h"
#include "updater/download/download_info.h"
#include "updater/download/proxy_choice.h"
#include "updater/download/resume_plan.h"
#include "updater/download/section_runner.h"
#include "updater/download/url.h"

namespace boost::asio::ssl {
class context;
}

namespace tamu {

class HttpTransfer;

// What a delta download starts from: the previous package (the base) and the new package's
// block map, which is fetched once per download whatever the redirects of the package.
struct DeltaSource {
  std::string basePath;
  Url mapUrl;            // BlockMapUrl(the package URL before redirects)
  bool asked = false;    // the map was fetched (or its fetch failed: `refusal` says why)
  std::string refusal;   // why the map cannot be used; "" when it can
  std::string mapBytes;  // as fetched
  BlockMap map;
};

// What the last download took from where (update-fetch's closing line, the tests).
struct TransferSummary {
  bool delta = false;       // the delta download made update.td
  uint64_t mapBytes = 0;    // the block map's bytes (also when the delta was not used)
  uint64_t fetchBytes = 0;  // package bytes asked of the server by the run that completed it
  uint64_t copyBytes = 0;   // package bytes copied from the base
};

class CHttpDownload {
 public:
  // `folder` is the updater folder that holds update.td0..3, update.td and update.zip; a
  // missing trailing "/" is added.
  explicit CHttpDownload(std::string folder);
  // Ends any running transfers (StopDownload).
  virtual ~CHttpDownload();

  CHttpDownload(const CHttpDownload&) = delete;
  CHttpDownload& operator=(const CHttpDownload&) = delete;

  // Probe, four sections under the watchdog, combine into folder + "update.td". Returns 1 or
  // -1, -2, -3, -4, -6, -7. On -6 `url` names the redirect target and the caller may call again.
  // Returns only when every transfer and the watchdog have ended.
  int32_t GetHttpFile(Url& url, DownloadInfo& info);

  // The delta download (docs/download.md, "Block maps and delta downloads"): the block map
  // (once), a probe of one byte, the plan against the base, then the planned ranges over up to
  // four connections into update.td while a thread copies the rest from the base and computes
  // the digest. Returns as GetHttpFile: 1 (update.td complete, to be checked), -6 (`url`
  // rewritten, call again), -7, -1 (the probe failed), -4 (a connection failed: what arrived
  // stays for the next run). When the delta cannot be used (no map, a map that is refused or
  // describes another package, a base that cannot be read, answers that do not continue the
  // file) *fallBack says why, nothing of it stays on disk, and the result is -4.
  int32_t GetDeltaFile(Url& url, DownloadInfo& info, DeltaSource& source, std::string* fallBack);

  // Length and MD5 check of info.filePath, which keeps its name. Returns 1, -4 or -5; on
  // failure the file is deleted and downloadedSize reset.
  int32_t VerifyDownloadFile(DownloadInfo& info);
  // Gives the checked file the name others trust, folder + "update.zip": the last step, after
  // every check. 1, or -4 (file deleted, downloadedSize reset) when the rename fails.
  int32_t PublishPackage(DownloadInfo& info);
  // VerifyDownloadFile, then PublishPackage: for a download that has no further check.
  int32_t CheckDownloadFile(DownloadInfo& info);

  // Ends the running transfers (probe, sections, small file) at once, and keeps new ones of
  // the running call from starting; the blocked call then returns (-7 after RequestStop, else
  // -4 or -1). Safe from any thread, at any time, any number of times; the next GetHttpFile
  // starts afresh.
  void StopDownload();
  // The user's stop (the window's stop button): marks the stop as the user's, then
  // StopDownload. The running GetHttpFile, or the next one when none runs, reports -7 and
  // clears the mark.
  void RequestStop();
  bool stopRequested() const { return stopRequested_; }
  // Clears the user's stop mark; true when it was set.
  bool TakeStopRequest() { return stopRequested_.exchange(false); }

  // The size probe: > 0 size, 0 failure, -302 redirect (`url` rewritten).
  // Sets info.totalSize on success. Waits at most the probe's time limit for connection and
  // header.
  int64_t GetHttpFileSize(Url& url, DownloadInfo& info);

  // Copies section `s` (its first end - start bytes) into `out` at offset s.start. False when
  // the section file cannot be opened or does not hold the section, or a write fails. The
  // caller deletes the section files. `out` is a FILE* opened for binary writing.
  bool FileCombine(const CHttpSect& s, std::FILE* out);

  const std::string& folder() const { return folder_; }

  // Fetches a small file beside the package, such as its signature, over the same schemes,
  // proxies and rules as the probe (redirects followed up to 10 times, https never left for
  // http, the probe's time limit): *body gets at most `limit` + 1 bytes, so a body that is too
  // long shows as such without being read. False with *err for anything but a 200 or 206
  // answer. StopDownload ends it.
  bool FetchSmallFile(Url url, size_t limit, std::string* body, std::string* err);

  // A PEM file of CA certificates trusted for https:// besides the system's store.
  void SetExtraCaFile(const std::string& path) { extraCaFile_ = path; }
  const std::string& extraCaFile() const { return extraCaFile_; }

  // Whether GetHttpFile may continue section files that an earlier run left (default true).
  void SetResumeAllowed(bool allowed) { resumeAllowed_ = allowed; }
  // Whether the last GetHttpFile continued bytes that were already on disk.
  bool resumed() const { return resumed_; }
  // Deletes what an interrupted download keeps for the next run: the section files, the
  // resume record and the combined file.
  void DiscardPartial();

  // The proxies of this download's requests (the system's settings; SetDisabled for none).
  ProxyResolver& proxies() { return proxies_; }

  // Shorter waits for tests; the defaults are the product's.
  void SetTimings(const EngineTimings& timings) { timings_ = timings; }
  struct TestHooks {
    // Called once every section of a pass has ended, before the watchdog is told to leave.
    std::function<void()> afterSections;
  };
  void SetTestHooks(TestHooks hooks) { testHooks_ = std::move(hooks); }
  const TransferSummary& summary() const { return summary_; }
  // Whether the watchdog ended the last pass's sections (for diagnosis).
  bool stalled() const { return stalled_; }

  static constexpr int kProbeTimeoutMs = 30000;

 private:
  // The section runner's setup for `url` (this download's TLS, proxies, registry, timings).
  SectionRunner::Setup RunnerSetup(const Url& url);
  // What every GetHttpFile and GetDeltaFile begins with; false when the user's stop came first.
  bool BeginCall(DownloadInfo& info);
  // The size probe with `range` (the Part's open range; a delta asks for its first byte only).
  int64_t Probe(Url& url, DownloadInfo& info, const std::string& range);
  // The block map of `source`, fetched and read once; false with source.refusal.
  bool LoadBlockMap(DeltaSource& source);
  // The sections of one pass over the probed file. `*restart` turns true when a resumed pass
  // found that the server's answers do not continue the files on disk (they are gone then).
  int32_t RunSections(const Url& url, DownloadInfo& info, uint32_t total, const ResumePlan& plan,
                      const std::string& validator, bool* restart);
  // Hands `t` the TLS context of this download, made on first use (the CA store is loaded once
  // per GetHttpFile or FetchSmallFile, not once per connection). Plain http needs none.
  void ShareTls(HttpTransfer& t, const Url& url);

  std::string folder_;
  TransferRegistry transfers_;  // every running transfer of this object
  std::atomic<bool> stopRequested_{false};
  ProxyResolver proxies_;
  EngineTimings timings_;
  TestHooks testHooks_;
  std::mutex tlsMutex_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string extraCaFile_;
  bool resumeAllowed_ = true;
  bool resumed_ = false;
  std::atomic<bool> stalled_{false};
  TransferSummary summary_;

  // From the last probe, and the digest of the last combined file (computed while its sections
  // arrived), for the check that follows.
  int64_t total_ = 0;
  std::string probeEtag_, probeLastModified_;
  std::string digest_, digestPath_;
};

// Length of an existing file, 0 when it cannot be read.
uint64_t GetSectFileSize(const std::string& path);

}  // namespace tamu

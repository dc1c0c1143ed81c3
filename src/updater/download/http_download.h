// CHttpDownload: the update package download in four parallel byte ranges, with a stall
// watchdog, joining of the section files and the length and MD5 check.
//
// One download at a time per process: the workers, the watchdog, the counters and the total
// from the last probe are process-wide, as is the lock that guards the progress counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/download/download_info.h"

namespace boost::asio::ssl {
class context;
}

namespace tamu {

class HttpTransfer;

// One section of a download; lives in GetHttpFile for the duration of the call.
struct CHttpSect {
  std::string host;         // "name" or "name:port"
  uint32_t start = 0;       // first byte of the section
  uint32_t end = 0;         // one past the last byte
  uint32_t downloaded = 0;  // bytes written to the section file (may pass end - start)
  std::string urlPath;
  std::string sectFile;  // folder + "update.td" + index
  DownloadInfo* info = nullptr;
  int index = 0;
  // Resuming: the validator sent with If-Range; the request is then the closed range of what is
  // missing. Empty: the open-ended range of a fresh download.
  std::string ifRange;
  // The server's answer makes the section's bytes unusable (an error status, or a resumed range
  // that came back whole or from another offset), as opposed to a connection that failed.
  bool refused = false;
};

class CHttpDownload {
 public:
  // `folder` is the updater folder that holds update.td0..3, update.td and update.zip; a
  // missing trailing "/" is added.
  explicit CHttpDownload(std::string folder);
  // Ends any running workers and the watchdog (StopDownload).
  virtual ~CHttpDownload();

  CHttpDownload(const CHttpDownload&) = delete;
  CHttpDownload& operator=(const CHttpDownload&) = delete;

  // Probe, four section workers, watchdog, combine. Returns 1 or -1, -2, -3, -4, -6, -7.
  // On -6 `host` and `urlPath` name the redirect target and the caller may call again.
  // Returns only when every worker and the watchdog have ended.
  int32_t GetHttpFile(std::string& host, std::string& urlPath, DownloadInfo& info);

  // Length and MD5 check of info.filePath, then rename to folder + "update.zip".
  // Returns 1, -4 or -5; on failure the combined file is deleted and downloadedSize reset.
  int32_t CheckDownloadFile(DownloadInfo& info);

  // Ends the running transfers (probe or workers) and the watchdog at once; the blocked
  // GetHttpFile then returns (-7 when stopRequested was set first, else -4 or -1).
  // Safe to call from any thread, at any time, any number of times.
  void StopDownload();

  // The user's stop: the window sets it before calling StopDownload. GetHttpFile clears it
  // when it reports -7.
  static std::atomic<bool> stopRequested;

  // The size probe: > 0 size, 0 failure, -302 redirect (host and urlPath rewritten).
  // Sets info.totalSize on success. Waits at most kProbeTimeoutMs for connection and header.
  int64_t GetHttpFileSize(std::string& host, std::string& urlPath, DownloadInfo& info);

  // Copies section `s` (its first end - start bytes) into `out` at offset s.start. False when
  // the section file cannot be opened or does not hold the section, or a write fails. The
  // caller deletes the section files. `out` is a FILE* opened for binary writing.
  bool FileCombine(const CHttpSect& s, std::FILE* out);

  const std::string& folder() const { return folder_; }

  // Fetches a small file such as the package's signature over the same schemes and rules as
  // the probe (redirects followed up to 10 times, https never left for http, the probe's time
  // limit): *body gets at most `limit` + 1 bytes, so a body that is too long shows as such
  // without being read. False with *err for anything but a 200 or 206 answer. StopDownload ends
  // it.
  bool FetchSmallFile(std::string host, std::string urlPath, size_t limit, std::string* body,
                      std::string* err);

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

  static constexpr int kProbeTimeoutMs = 30000;

 private:
  int64_t Probe(std::string& host, std::string& urlPath, DownloadInfo& info);
  // The sections of one pass over the probed file. `*restart` turns true when a resumed pass
  // found that the server's answers do not continue the files on disk (they are gone then).
  int32_t RunSections(const std::string& host, const std::string& urlPath, DownloadInfo& info,
                      uint32_t total, bool resume, const std::string& validator,
                      const std::vector<uint64_t>& onDisk, bool* restart);
  void ThreadHttpDownload(CHttpSect& section);
  void ThreadDownloadWatch();
  // Hands `t` the TLS context of this download, made on first use (the CA store is loaded once
  // per GetHttpFile or FetchSmallFile, not once per connection).
  // Plain http needs none.
  void ShareTls(HttpTransfer& t, const std::string& host);

  std::string folder_;
  std::mutex tlsMutex_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::string extraCaFile_;
  bool resumeAllowed_ = true;
  bool resumed_ = false;
};

// Length of an existing file, 0 when it cannot be read.
uint64_t GetSectFileSize(const std::string& path);

}  // namespace tamu

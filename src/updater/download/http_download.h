// CHttpDownload: the update package download in four parallel byte ranges, with a stall
// watchdog, joining of the section files and the length and MD5 check.
//
// One download at a time per process: the workers, the watchdog, the counters and the total
// from the last probe are process-wide, as is the lock that guards the progress counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "updater/download/download_info.h"

namespace tamu {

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

  static constexpr int kProbeTimeoutMs = 30000;

 private:
  int64_t Probe(std::string& host, std::string& urlPath, DownloadInfo& info);
  void ThreadHttpDownload(CHttpSect& section);
  void ThreadDownloadWatch();

  std::string folder_;
};

// Length of an existing file, 0 when it cannot be read.
uint64_t GetSectFileSize(const std::string& path);

}  // namespace tamu

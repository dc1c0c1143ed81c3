// The progress record of one download and the result codes of the download engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace tamu {

// Result codes of CHttpDownload::GetHttpFile and CHttpDownload::CheckDownloadFile.
enum DownloadResult : int32_t {
  kDownloadOk = 1,              // combined file written / package verified and renamed
  kDownloadNoSize = -1,         // the probe failed or gave size 0
  kDownloadCreateFailed = -2,   // the combined file could not be created
  kDownloadCombineFailed = -3,  // a section file could not be opened while combining
  kDownloadShort = -4,          // a section or the combined file is shorter than the size
  kDownloadMd5Wrong = -5,       // the digest differs
  kDownloadRedirected = -6,     // host and path were rewritten; call again
  kDownloadStopped = -7,        // the user stopped the download
  kDownloadSignatureBad = -8,   // an update key is configured and the signature is missing or bad
};

// The text the updater logs for a result code ("" for codes without one, e.g. -6, -7 and 1).
// The texts exist in English only because they go to the log; `chinese` gives the same text.
std::string DownloadErrorText(int32_t code, bool chinese = false);

// One download's progress, owned by the driver and polled by the window. The two sizes are
// atomic so any thread may read or reset them; a copy (GetDownloadInfo) takes the record's own
// lock, under which the engine writes filePath, so the texts are never read half written.
struct DownloadInfo {
  std::string filePath;  // the combined temporary file: folder + "update.td" (set by GetHttpFile)
  std::string md5;       // expected digest as hex text (set by the driver)
  std::atomic<uint64_t> downloadedSize{0};  // bytes received over all sections
  std::atomic<uint64_t> totalSize{0};       // size learnt by the probe, 0 until then

  DownloadInfo() = default;
  DownloadInfo(const DownloadInfo& other);
  DownloadInfo& operator=(const DownloadInfo& other);

  // Held while filePath or md5 change on one thread and another may copy the record.
  std::mutex& lock() const { return lock_; }

 private:
  mutable std::mutex lock_;
};

}  // namespace tamu

/*
 * Maps download result codes to log text, and copies a DownloadInfo record while holding both
 * records' locks so no text is read half written.
 */
#include "updater/download/download_info.h"


namespace tamu {

std::string DownloadErrorText(int32_t code, bool /*chinese*/) {
  switch (code) {
    case -1:
      return "get update file length is zero";
    case -2:
      return "open dst write file failed.";
    case -3:
      return "combine file wrong.";
    case -4:
      return "download file size is not enough";
    case -5:
      return "get zip md5 wrong";
    case -8:
      return "update package signature missing or wrong";
    // Codes without a text, such as -6, -7 and 1, give an empty string.
    default:
      return "";
  }
}

DownloadInfo::DownloadInfo(const DownloadInfo& other) { *this = other; }

DownloadInfo& DownloadInfo::operator=(const DownloadInfo& other) {
  if (this == &other) return *this;
  // scoped_lock takes both mutexes without deadlock, even when two threads copy in opposite
  // directions.
  std::scoped_lock lock(lock_, other.lock_);
  filePath = other.filePath;
  md5 = other.md5;
  downloadedSize = other.downloadedSize.load();
  totalSize = other.totalSize.load();
  return *this;
}

}  // namespace tamu

#include "updater/download/fetch_package.h"

#include <easylogging++.h>

#include <filesystem>
#include <system_error>

namespace tamu {

int32_t FetchPackage(CHttpDownload& http, std::string& host, std::string& urlPath,
                     DownloadInfo& info, const FetchHooks& hooks) {
  std::error_code ec;
  std::filesystem::remove(http.folder() + "update.zip", ec);
  int32_t result = kDownloadRedirected;
  for (int attempt = 1; attempt <= kMaxFetchAttempts && result == kDownloadRedirected; ++attempt) {
    if (hooks.stop && hooks.stop()) return kDownloadStopped;
    info.downloadedSize = 0;
    info.totalSize = 0;
    result = http.GetHttpFile(host, urlPath, info);
    if (result == kDownloadRedirected)
      LOG(INFO) << "attempt " << attempt << " redirected to " << host << urlPath;
  }
  if (result != kDownloadOk) return result;
  if (hooks.stop && hooks.stop()) return kDownloadStopped;
  if (hooks.checking) hooks.checking();
  LOG(INFO) << "checking " << info.filePath;
  return http.CheckDownloadFile(info);
}

}  // namespace tamu

#include "updater/download/fetch_package.h"

#include <easylogging++.h>

#include <filesystem>
#include <system_error>

#include "updater/download/package_signature.h"

namespace tamu {
namespace {

// Up to kMaxFetchAttempts calls of GetHttpFile while the server redirects.
int32_t Download(CHttpDownload& http, std::string& host, std::string& urlPath, DownloadInfo& info,
                 const FetchHooks& hooks) {
  int32_t result = kDownloadRedirected;
  for (int attempt = 1; attempt <= kMaxFetchAttempts && result == kDownloadRedirected; ++attempt) {
    if (hooks.stop && hooks.stop()) return kDownloadStopped;
    info.downloadedSize = 0;
    info.totalSize = 0;
    result = http.GetHttpFile(host, urlPath, info);
    if (result == kDownloadRedirected)
      LOG(INFO) << "attempt " << attempt << " redirected to " << host << urlPath;
  }
  // A server that keeps redirecting leaves nothing behind for a later run.
  if (result == kDownloadRedirected) http.DiscardPartial();
  return result;
}

int32_t DownloadAndCheck(CHttpDownload& http, std::string& host, std::string& urlPath,
                         DownloadInfo& info, const FetchHooks& hooks) {
  int32_t result = Download(http, host, urlPath, info, hooks);
  if (result != kDownloadOk) return result;
  if (hooks.stop && hooks.stop()) return kDownloadStopped;
  if (hooks.checking) hooks.checking();
  LOG(INFO) << "checking " << info.filePath;
  return http.CheckDownloadFile(info);
}

}  // namespace

int32_t FetchPackage(CHttpDownload& http, std::string& host, std::string& urlPath,
                     DownloadInfo& info, const FetchHooks& hooks) {
  const std::string zip = http.folder() + "update.zip";
  std::error_code ec;
  std::filesystem::remove(zip, ec);
  // The signature lies beside the package as it was asked for, before any redirect.
  const std::string sigHost = host, sigPath = urlPath + ".sig";

  int32_t result = DownloadAndCheck(http, host, urlPath, info, hooks);
  if ((result == kDownloadShort || result == kDownloadMd5Wrong) && http.resumed()) {
    // Bytes kept from an earlier run may be what is wrong (a power cut can leave a file longer
    // than what was written to it): once more, all from the server.
    LOG(INFO) << "check failed after a resumed download; downloading again from the start";
    http.SetResumeAllowed(false);
    result = DownloadAndCheck(http, host, urlPath, info, hooks);
    http.SetResumeAllowed(true);
  }
  if (result != kDownloadOk || hooks.updateKey.empty()) return result;

  // Checked before anything can unpack the package: a refused package is deleted here.
  std::string signature, err;
  bool good = http.FetchSmallFile(sigHost, sigPath, kSignatureBytes, &signature, &err) &&
              VerifyPackageSignature(zip, signature, hooks.updateKey, &err);
  if (good) {
    LOG(INFO) << "package signature verified";
    return kDownloadOk;
  }
  LOG(ERROR) << "package signature refused (" << sigHost << sigPath << "): " << err;
  std::filesystem::remove(zip, ec);
  info.downloadedSize = 0;
  return kDownloadSignatureBad;
}

}  // namespace tamu

#include "updater/download/fetch_package.h"

#include <easylogging++.h>

#include <filesystem>
#include <system_error>

#include "updater/download/package_signature.h"

namespace tamu {
namespace {

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool Stopping(CHttpDownload& http, const FetchHooks& hooks) {
  return http.stopRequested() || (hooks.stop && hooks.stop());
}

// Up to kMaxFetchAttempts calls of GetHttpFile (GetDeltaFile with `delta`) while the server
// redirects. *fallBack: why the delta cannot be used.
int32_t Download(CHttpDownload& http, Url& url, DownloadInfo& info, const FetchHooks& hooks,
                 DeltaSource* delta = nullptr, std::string* fallBack = nullptr) {
  int32_t result = kDownloadRedirected;
  for (int attempt = 1; attempt <= kMaxFetchAttempts && result == kDownloadRedirected; ++attempt) {
    if (hooks.stop && hooks.stop()) return kDownloadStopped;
    info.downloadedSize = 0;
    info.totalSize = 0;
    result = delta ? http.GetDeltaFile(url, info, *delta, fallBack) : http.GetHttpFile(url, info);
    if (delta && !fallBack->empty()) return result;
    if (result == kDownloadRedirected)
      LOG(INFO) << "attempt " << attempt << " redirected to " << url.Text();
  }
  // A server that keeps redirecting leaves nothing behind for a later run.
  if (result == kDownloadRedirected) http.DiscardPartial();
  return result;
}

// The download, then its length and MD5 check; *checked tells whether a result came from the
// check (as opposed to the transfer).
int32_t DownloadAndVerify(CHttpDownload& http, Url& url, DownloadInfo& info,
                          const FetchHooks& hooks, bool* checked, DeltaSource* delta = nullptr,
                          std::string* fallBack = nullptr) {
  *checked = false;
  int32_t result = Download(http, url, info, hooks, delta, fallBack);
  if (result != kDownloadOk) return result;
  if (hooks.stop && hooks.stop()) return kDownloadStopped;
  if (hooks.checking) hooks.checking();
  LOG(INFO) << "checking " << info.filePath;
  *checked = true;
  return http.VerifyDownloadFile(info);
}

// Everything of a complete download goes: the stop came after the last byte.
int32_t StoppedAfterTheLastByte(CHttpDownload& http, DownloadInfo& info) {
  http.TakeStopRequest();
  LOG(INFO) << "stop download avtive by user";
  http.DiscardPartial();
  info.downloadedSize = 0;
  return kDownloadStopped;
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// The delta download and its check. *full: the whole package must be downloaded after all (the
// log says why).
int32_t DeltaAndVerify(CHttpDownload& http, Url& url, DownloadInfo& info, const FetchHooks& hooks,
                       bool* full) {
  *full = false;
  DeltaSource source;
  source.basePath = hooks.basePath;
  source.mapUrl = BlockMapUrl(url);
  std::string fallBack;
  bool checked = false;
  int32_t result = DownloadAndVerify(http, url, info, hooks, &checked, &source, &fallBack);
  if (!fallBack.empty()) {
    LOG(INFO) << "delta download not used: " << fallBack << "; downloading the whole package";
  } else if (checked && (result == kDownloadShort || result == kDownloadMd5Wrong)) {
    // A wrong copy or a wrong map can cost bandwidth, never trust: the check refused the result.
    LOG(INFO) << "check failed after a delta download; downloading the whole package";
  } else {
    return result;
  }
  http.DiscardPartial();
  *full = true;
  return result;
}

}  // namespace

Url SignatureUrl(const Url& package) { return WithPathSuffix(package, ".sig"); }
Url BlockMapUrl(const Url& package) { return WithPathSuffix(package, ".blockmap"); }

int32_t FetchPackage(CHttpDownload& http, Url& url, DownloadInfo& info, const FetchHooks& hooks) {
  RemoveFile(http.folder() + "update.zip");
  // The signature lies beside the package as it was asked for, before any redirect.
  const Url signatureUrl = SignatureUrl(url);

  bool checked = false;
  bool full = true;
  int32_t result = kDownloadNoSize;
  if (!hooks.basePath.empty() && IsRegularFile(hooks.basePath))
    result = DeltaAndVerify(http, url, info, hooks, &full);
  if (full) result = DownloadAndVerify(http, url, info, hooks, &checked);
  if (checked && (result == kDownloadShort || result == kDownloadMd5Wrong) && http.resumed()) {
    // Bytes kept from an earlier run may be what is wrong (a power cut can leave a file longer
    // than what was written to it): once more, all from the server. A transfer that failed
    // keeps its bytes for the next run instead.
    LOG(INFO) << "check failed after a resumed download; downloading again from the start";
    http.SetResumeAllowed(false);
    result = DownloadAndVerify(http, url, info, hooks, &checked);
    http.SetResumeAllowed(true);
  }
  if (result != kDownloadOk) return result;

  if (!hooks.updateKey.empty()) {
    // Checked under the download's own name: nothing installs update.td.
    LOG(INFO) << "fetching the package signature " << signatureUrl.Text();
    std::string signature, err;
    bool good = http.FetchSmallFile(signatureUrl, kSignatureBytes, &signature, &err) &&
                VerifyPackageSignature(info.filePath, signature, hooks.updateKey, &err);
    if (!good && Stopping(http, hooks)) return StoppedAfterTheLastByte(http, info);
    if (!good) {
      LOG(ERROR) << "package signature refused (" << signatureUrl.Text() << "): " << err;
      RemoveFile(info.filePath);
      info.downloadedSize = 0;
      return kDownloadSignatureBad;
    }
    LOG(INFO) << "package signature verified";
  }
  // The name others trust comes last, after every check and only when nobody stopped.
  if (Stopping(http, hooks)) return StoppedAfterTheLastByte(http, info);
  return http.PublishPackage(info);
}

}  // namespace tamu

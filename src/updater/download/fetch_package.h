// FetchPackage: one whole update download as the updater runs it, shared by the updater's
// download thread and the update-fetch diagnosis tool so that both do exactly the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/download/download_info.h"
#include "updater/download/http_download.h"

namespace tamu {

// At most this many GetHttpFile calls per download while the server keeps redirecting.
constexpr int kMaxFetchAttempts = 10;

struct FetchHooks {
  // Asked before each attempt and before the check; true ends the download with
  // kDownloadStopped.
  std::function<bool()> stop;
  // Called once the file is complete, before its length and MD5 check.
  std::function<void()> checking;
  // The product's update key (see package_signature.h). Set: the package must carry a good
  // signature at the package URL + ".sig". Empty: packages are not signed.
  std::string updateKey;
};

// Deletes a previous folder + "update.zip", downloads `host` + `urlPath` (a new attempt after each
// redirect, which rewrites both), then checks length and MD5 against info.md5 and renames the file
// to update.zip, then checks its signature when hooks.updateKey is set. Returns kDownloadOk or
// the failing DownloadResult (kDownloadRedirected when the server still redirected after
// kMaxFetchAttempts attempts).
//
// A download that continued section files of an earlier run and then fails its check is run
// once more from zero before the failure is reported. After a failed check, a refused signature
// or a redirect loop nothing of the download stays on disk; after a failed connection the
// section files and their record stay for the next run.
int32_t FetchPackage(CHttpDownload& http, std::string& host, std::string& urlPath,
                     DownloadInfo& info, const FetchHooks& hooks = {});

}  // namespace tamu

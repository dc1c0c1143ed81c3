// FetchPackage: one whole update download as the updater runs it, shared by the updater's
// download thread and the update-fetch diagnosis tool so that both do exactly the same.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updater/download/download_info.h"
#include "updater/download/http_download.h"

namespace tamu {

// The base of the next delta download in the updater folder: the package of the last successful
// install, kept there by the install (one file, replaced by a rename).
constexpr char kBaseName[] = "update.base";

// At most this many GetHttpFile calls per download while the server keeps redirecting.
constexpr int kMaxFetchAttempts = 10;

struct FetchHooks {
  // Asked before each attempt and before the check; true ends the download with
  // kDownloadStopped.
  std::function<bool()> stop;
  // Called once the file is complete, before its length and MD5 check.
  std::function<void()> checking;
  // The product's update key (see package_signature.h). Set: the package must carry a good
  // signature at SignatureUrl(the package URL). Empty: packages are not signed.
  std::string updateKey;
  // The previous package, kept after the last install (the base of a delta download). Set and
  // a regular file: the block map beside the package is asked for, and when it can be used only
  // the bytes the base lacks are fetched. "" or no such file: the whole package.
  std::string basePath;
};

// Where a package's signature lies: ".sig" at the end of the package URL's path, its query
// kept (".../2.1.zip?v=7" -> ".../2.1.zip.sig?v=7").
Url SignatureUrl(const Url& package);
// Where a package's block map lies: ".blockmap" at the end of the path, the query kept.
Url BlockMapUrl(const Url& package);

// Deletes a previous folder + "update.zip", downloads `url` into update.td (a new attempt after
// each redirect, which rewrites `url`), checks its length and MD5 against info.md5, checks its
// signature when hooks.updateKey is set, and only then names it update.zip: a file of that name
// has passed every check. Returns kDownloadOk or the failing DownloadResult
// (kDownloadRedirected when the server still redirected after kMaxFetchAttempts attempts;
// kDownloadStopped after the user's stop, also one that came after the last byte).
//
// With hooks.basePath, a delta download is tried first (CHttpDownload::GetDeltaFile). When it
// cannot be used (no map, a bad map, a map of another package, answers that do not continue the
// file) or its result fails the length or MD5 check, the whole package is downloaded once, and
// the log says why. A delta whose connection failed or that was stopped keeps what it fetched
// for the next run, as a full download does.
//
// A download that continued section files of an earlier run and then fails its check (length
// or digest) is run once more from zero before the failure is reported; a failed connection is
// no reason for that. After a failed check, a refused signature, a stop after the last byte or
// a redirect loop nothing of the download stays on disk; after a failed connection or a stop
// during the transfer the section files and their record stay for the next run.
int32_t FetchPackage(CHttpDownload& http, Url& url, DownloadInfo& info,
                     const FetchHooks& hooks = {});

}  // namespace tamu

// Downloader: runs one update download on its own thread, retries after redirects, verifies the
// package and reports a failure to the client and to the window.
#ifndef QORU_UPDATER_DOWNLOADER_H_
#define QORU_UPDATER_DOWNLOADER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "updater/download/http_download.h"
#include "updater/download/url.h"
#include "updater/work_thread.h"

class Downloader : public ThreadBase {
 public:
  // `folder` is the updater folder that holds the package and its temporary files. `host` and
  // `urlPath` (ZipDwCfg) name the package; a pair that makes no URL fails every run with -1.
  Downloader(std::string url, std::string zipMd5, const std::string& host,
             const std::string& urlPath, bool killClientFirst, std::string folder);
  ~Downloader() override;

  void ThreadProcMain() override;
  virtual void DoInstall() = 0;

  // A consistent copy of the progress.
  tamu::DownloadInfo GetDownloadInfo() const { return info; }
  bool IsDownloadOk() const { return downloadOk; }
  std::shared_ptr<tamu::CHttpDownload> http() const { return httpDownload; }

  // The product's update key (Ed25519, see package_signature.h); empty: packages are not signed.
  // Set before the thread starts.
  void SetUpdateKey(const std::string& key) { updateKey = key; }

  // Bound by the window before it starts the thread; called on the download thread.
  std::function<void(int32_t)> errorNotify;
  std::function<void()> checkingNotify;

 protected:
  std::string url;
  std::string zipMd5;
  // The package URL; a redirect rewrites it, so later attempts go to the new location.
  tamu::Url packageUrl;
  std::string urlError;  // set when host and path made no URL
  std::string updateKey;
  std::atomic<bool> downloadOk{false};
  bool killClientFirst = false;
  tamu::DownloadInfo info;
  std::shared_ptr<tamu::CHttpDownload> httpDownload;

  // Ends a running download without messages or callbacks and waits for its thread. A derived
  // class calls it first in its own destructor, so the thread never sees its members die.
  void EndDownload();

 private:
  // Set when the driver goes away: a run still going ends without messages or callbacks.
  std::atomic<bool> ending_{false};
};

#endif  // QORU_UPDATER_DOWNLOADER_H_

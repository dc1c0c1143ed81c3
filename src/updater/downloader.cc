#include "updater/downloader.h"

#include <chrono>
#include <thread>

#include <easylogging++.h>

#include "updater/client_link.h"
#include "updater/download/fetch_package.h"
#include "updater/download/response_header.h"

Downloader::Downloader(std::string url_in, std::string zipMd5_in, const std::string& host,
                       const std::string& urlPath, bool killClientFirst_in, std::string folder)
    : url(std::move(url_in)),
      zipMd5(std::move(zipMd5_in)),
      killClientFirst(killClientFirst_in),
      httpDownload(std::make_shared<tamu::CHttpDownload>(std::move(folder))) {
  info.md5 = zipMd5;
  if (!tamu::UrlFromHostAndPath(host, urlPath, &packageUrl, &urlError))
    urlError += " (host \"" + host + "\", path \"" + urlPath + "\")";
}

Downloader::~Downloader() { EndDownload(); }

void Downloader::EndDownload() {
  // The updater closes while a download runs: end the transfers until the thread returns.
  ending_ = true;
  while (IsRunning()) {
    httpDownload->StopDownload();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EndThread();
}

void Downloader::ThreadProcMain() {
  LOG(INFO) << "download thread start";
  if (killClientFirst) tamu::KillClient();

  tamu::FetchHooks hooks;
  hooks.stop = [this] { return ending_.load(); };
  hooks.checking = [this] {
    if (checkingNotify) checkingNotify();
  };
  hooks.updateKey = updateKey;
  // The package of the last install, kept beside the download for a delta.
  hooks.basePath = httpDownload->folder() + tamu::kBaseName;
  int32_t result = tamu::kDownloadNoSize;
  if (urlError.empty()) {
    result = tamu::FetchPackage(*httpDownload, packageUrl, info, hooks);
  } else {
    // Nothing to connect to: the probe's failure, as for a host that cannot be reached.
    LOG(ERROR) << "package " << urlError;
    tamu::WriteStdout(" exception = package " + urlError + "\n");
  }
  if (ending_) return;
  if (result == tamu::kDownloadOk) {
    downloadOk = true;
    return;
  }
  tamu::WritePipeBuf(tamu::StatusPipeName(), "msg1:0");
  if (errorNotify) errorNotify(result);
}

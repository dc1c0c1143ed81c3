#include "updater/downloader.h"

#include <chrono>
#include <thread>

#include <easylogging++.h>

#include "updater/client_link.h"
#include "updater/download/fetch_package.h"

Downloader::Downloader(std::string url_in, std::string zipMd5_in, std::string host_in,
                       std::string urlPath_in, bool killClientFirst_in, std::string folder)
    : url(std::move(url_in)),
      zipMd5(std::move(zipMd5_in)),
      host(std::move(host_in)),
      urlPath(std::move(urlPath_in)),
      killClientFirst(killClientFirst_in),
      httpDownload(std::make_shared<tamu::CHttpDownload>(std::move(folder))) {
  info.md5 = zipMd5;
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
  int32_t result = tamu::FetchPackage(*httpDownload, host, urlPath, info, hooks);
  if (ending_) return;
  if (result == tamu::kDownloadOk) {
    downloadOk = true;
    return;
  }
  tamu::WritePipeBuf(tamu::StatusPipeName(), "msg1:0");
  if (errorNotify) errorNotify(result);
}

#include "updater/downloader.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <easylogging++.h>

#include "updater/client_link.h"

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

Downloader::~Downloader() {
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
  std::remove((httpDownload->folder() + "update.zip").c_str());
  if (killClientFirst) tamu::KillClient();

  int32_t result = tamu::kDownloadRedirected;
  for (int attempt = 0; attempt < kMaxAttempts && result == tamu::kDownloadRedirected && !ending_;
       ++attempt) {
    info.downloadedSize = 0;
    info.totalSize = 0;
    result = httpDownload->GetHttpFile(host, urlPath, info);
  }
  if (result > 0) {
    if (checkingNotify && !ending_) checkingNotify();
    result = httpDownload->CheckDownloadFile(info);
    if (result >= 0) {
      downloadOk = true;
      return;
    }
  }
  if (ending_) return;
  tamu::WritePipeBuf(tamu::StatusPipeName(), "msg1:0");
  if (errorNotify) errorNotify(result);
}

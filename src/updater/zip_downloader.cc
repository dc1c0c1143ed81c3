#include "updater/zip_downloader.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <easylogging++.h>

#include "install/staged_install.h"
#include "platform/spawn.h"
#include "updater/client_link.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

bool ZipExtractor::Extract() {
  std::error_code ec;
  std::filesystem::create_directories(unzipFolder, ec);
  if (ec || !std::filesystem::is_directory(unzipFolder, ec)) return false;
  SleepMs(pauseMs_);
  // One install of a folder at a time, and none while the launcher watches a client it just
  // switched in.
  install::Options o;
  o.log = [](const std::string& line) { LOG(INFO) << line; };
  std::string err;
  install::Result r = install::InstallUnderLock(unzipFolder, zipPath, o, &err);
  LOG(INFO) << install::ResultText(r) << (err.empty() ? "" : ": " + err);
  final_ = r == install::Result::kRejected;
  // The result counts: a package that was not installed whole is not reported to the client as
  // installed, and the install tries again.
  return install::Installed(r);
}

ZipDownloader::ZipDownloader(const ZipDwCfg& cfg_in)
    : Downloader(cfg_in.url, cfg_in.zipMd5, cfg_in.host, cfg_in.urlPath, cfg_in.forcedUpdate != 0,
                 FolderOf(cfg_in.zipPath)),
      cfg(cfg_in),
      pageCallParam(cfg_in.pageCallParam) {
  SetUpdateKey(cfg_in.updateKey);
}

ZipDownloader::~ZipDownloader() { EndDownload(); }

void ZipDownloader::SetPageCallParam(const std::string& text) {
  std::lock_guard<std::mutex> lock(pageCallLock_);
  pageCallParam = text;
}

std::string ZipDownloader::GetPageCallParam() const {
  std::lock_guard<std::mutex> lock(pageCallLock_);
  return pageCallParam;
}

void ZipDownloader::DoInstall() {
  using Clock = std::chrono::steady_clock;
  LOG(INFO) << "begin to install";

  // A client that cannot be ended (another user's) would hold the install for ever: after the
  // limit the install goes on; files are replaced whole, so a running client keeps its old ones.
  std::string progName = tamu::ProductValue("ProgName");
  auto waitStart = Clock::now();
  while (FindProcess_ByName(progName) != 0) {
    if (Clock::now() - waitStart > std::chrono::milliseconds(timings_.clientWaitLimit)) {
      LOG(INFO) << "client still running, install goes on";
      break;
    }
    LOG(INFO) << "Pexa is running";
    tamu::KillClient();
    SleepMs(timings_.killPause);
  }

  LOG(INFO) << "zipname: " << cfg.zipPath << "  unzipFolder: %s " << cfg.unzipFolder;
  ZipExtractor extractor(cfg.zipPath, cfg.unzipFolder, timings_.extractPause);

  auto unpackStart = Clock::now();
  while (cfg.forcedUpdate != 0) {
    if (extractor.Extract()) {
      tamu::WritePipeBuf(tamu::StatusPipeName(), "msg1:1");
      LOG(INFO) << "install success";
      break;
    }
    if (!extractor.final() &&
        Clock::now() - unpackStart <= std::chrono::milliseconds(timings_.unpackWindow)) {
      SleepMs(timings_.unpackPause);
      continue;
    }
    LOG(INFO) << "update install failed";
    break;
  }

  if (cfg.launchClient) {
    LOG(INFO) << "run launch exe";
    SleepMs(timings_.launchPause);
    std::string param = GetPageCallParam();
    LOG(INFO) << "clientExePath: " << cfg.clientExePath << " pageCallParam: " << param;
    std::string err;
    if (!platform::ShellOpen(cfg.clientExePath, param, "", nullptr, &err)) LOG(INFO) << err;
  }
}

// install_driver_harness: the updater without its window, for process-level tests and the demo.
// It runs what the updater runs around the window: the product configuration, the update command
// pipe thread, the driver, its download thread, the install and the disposal with its wake-up.
// Tests copy it to <app>/temp/Updater so that it finds <app>/ProductConfig.xml as the updater does.
//
//   --host=H --path=P --md5=M      where the package comes from
//   --forced=N --extract=DIR --client=PATH --page=TEXT   the ZipDwCfg fields of the install
//   --download                     run the download thread and wait for it
//   --wait-file=PATH               before installing, wait until this file exists
//   --install                      run the install (after a download, only when it succeeded)
//   --unpack-window=MS --unpack-pause=MS --client-wait=MS   shorter install waits for tests
//   --log=FILE                     the log file (default: stdout only)
// Prints one line per event: "checking", "error N", "download ok", "install done",
// "disposed MS" (the disposal's duration).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <easylogging++.h>

#include "common/config_parser.h"
#include "platform/exe_path.h"
#include "updater/client_link.h"
#include "updater/zip_downloader.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    size_t eq = a.find('=');
    opt[a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2)] =
        eq == std::string::npos ? "1" : a.substr(eq + 1);
  }
  el::Configurations conf;
  conf.setToDefault();
  if (opt.count("log")) {
    conf.set(el::Level::Global, el::ConfigurationType::Filename, opt["log"]);
    conf.set(el::Level::Global, el::ConfigurationType::ToFile, "true");
    conf.set(el::Level::Global, el::ConfigurationType::ToStandardOutput, "false");
  }
  el::Loggers::reconfigureLogger("default", conf);
  auto say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  ConfigParser::SetRole(ConfigParser::Role::kUpdater);
  ConfigParser::Instance();

  // The pipe thread runs before the driver exists, as in the updater.
  platform::PipeServer pipe;
  std::atomic<bool> stop{false}, ended{false};
  std::atomic<ZipDownloader*> driver{nullptr};
  std::thread pipeThread([&] {
    tamu::ServeUpdatePipe(
        &pipe, stop, [] { return tamu::ProductValue("CacheName"); },
        [&](const std::string& text) {
          if (ZipDownloader* d = driver.load()) d->SetPageCallParam(text);
        });
    ended = true;
  });

  std::string folder = platform::ExecutablePath();
  folder = folder.substr(0, folder.rfind('/') + 1);
  ZipDwCfg cfg;
  cfg.host = opt["host"];
  cfg.urlPath = opt["path"];
  cfg.url = "http://" + cfg.host + cfg.urlPath + "?" + opt["md5"];
  cfg.zipMd5 = opt["md5"];
  cfg.zipPath = folder + "update.zip";
  cfg.forcedUpdate = std::atoi(opt["forced"].c_str());
  cfg.unzipFolder = opt["extract"];
  cfg.clientExePath = opt["client"];
  cfg.pageCallParam = opt["page"];
  cfg.launchClient = true;
  auto zip = std::make_shared<ZipDownloader>(cfg);
  ZipDownloader::Timings t;
  if (opt.count("unpack-window")) t.unpackWindow = std::atoi(opt["unpack-window"].c_str());
  if (opt.count("unpack-pause")) t.unpackPause = std::atoi(opt["unpack-pause"].c_str());
  if (opt.count("client-wait")) t.clientWaitLimit = std::atoi(opt["client-wait"].c_str());
  zip->set_timings(t);
  driver = zip.get();

  bool ok = true;
  if (opt.count("download")) {
    zip->checkingNotify = [&] { say("checking"); };
    zip->errorNotify = [&](int32_t code) { say("error " + std::to_string(code)); };
    zip->StartThread();
    while (zip->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok = zip->IsDownloadOk();
    if (ok) say("download ok");
  }
  if (opt.count("wait-file")) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(opt["wait-file"]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (ok && opt.count("install")) {
    zip->DoInstall();
    say("install done");
  }

  auto start = std::chrono::steady_clock::now();
  stop = true;
  tamu::WakeUpdatePipe(tamu::ProductValue("CacheName"), ended, &pipe);
  pipeThread.join();
  driver = nullptr;
  zip.reset();
  long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  say("disposed " + std::to_string(ms));
  return 0;
}

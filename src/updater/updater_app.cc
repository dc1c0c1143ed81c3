#include "updater/updater_app.h"

#include <easylogging++.h>

#include "common/config_parser.h"
#include "platform/desktop_windows.h"
#include "skinui/window.h"
#include "updater/client_link.h"
#include "updater/tamu_wnd_base.h"
#include "updater/updater_log.h"
#include "updater/updater_wnd.h"
#include "updater/zip_downloader.h"

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() {
  instance_mutex_.reset();
  stop_ = true;
  StopPipeThread();
  ReleaseDriver();
}

bool CUpdaterApp::CreateInstanceMutex() {
  // "Open it; when it exists another updater runs": a lock file outlives its holder, so "exists"
  // means "held by a live process", and the attempt to take it is that test.
  auto mutex = std::make_unique<platform::NamedMutex>(kInstanceMutexName);
  platform::MutexWait r = mutex->Wait(0);
  if (r != platform::MutexWait::kAcquired && r != platform::MutexWait::kAbandoned) return false;
  instance_mutex_ = std::move(mutex);
  return true;
}

bool CUpdaterApp::Run(const std::string& cmdline) {
  ConfigParser::Instance();
  stop_ = false;
  StartPipeThread();
  SetUpUi();
  ZipDwCfg cfg = parseZipConf(cmdline);
  if (!cfg.currentVersion.empty() && cfg.currentVersion == cfg.newVersion) return true;
  CreateDriver(cfg);
  return RunWindow(cfg);
}

// --- client link: the pipe server thread (CUpdaterApp::ReadPipeThreadImpl) ---

void CUpdaterApp::StartPipeThread() {
  pipe_thread_ended_ = false;
  pipe_thread_ = std::thread([this] {
    ReadPipeThreadImpl();
    pipe_thread_ended_ = true;
  });
}

bool CUpdaterApp::ReadPipeThreadImpl() {
  return tamu::ServeUpdatePipe(
      &pipe_, stop_, [] { return tamu::ProductValue("CacheName"); },
      [this](const std::string& text) {
        // A text that arrives before the driver exists is dropped (it has been logged).
        if (std::shared_ptr<ZipDownloader> d = driver()) d->SetPageCallParam(text);
      });
}

// After the stop flag is set: wake the thread (bounded, see tamu::WakeUpdatePipe) and join it.
void CUpdaterApp::StopPipeThread() {
  if (!pipe_thread_.joinable()) return;
  tamu::WakeUpdatePipe(tamu::ProductValue("CacheName"), pipe_thread_ended_, &pipe_);
  pipe_thread_.join();
}

// --- the skin library's resources ---

void CUpdaterApp::SetUpUi() {
  std::string err;
  if (!tamu::RegisterSkin(&err)) LOG(INFO) << "skin archive: " << err;
}

// --- the download-and-install driver ---

void CUpdaterApp::CreateDriver(const ZipDwCfg& cfg) {
  auto d = std::make_shared<ZipDownloader>(cfg);
  std::lock_guard<std::mutex> lock(driver_lock_);
  driver_ = std::move(d);
}

std::shared_ptr<ZipDownloader> CUpdaterApp::driver() const {
  std::lock_guard<std::mutex> lock(driver_lock_);
  return driver_;
}

// Releasing the last reference ends a download that still runs.
void CUpdaterApp::ReleaseDriver() {
  std::shared_ptr<ZipDownloader> d;
  {
    std::lock_guard<std::mutex> lock(driver_lock_);
    d.swap(driver_);
  }
}

// --- the updater window ---

bool CUpdaterApp::RunWindow(const ZipDwCfg& cfg) {
  if (!skinui::Init()) {
    LOG(INFO) << "no display can be reached: the updater window cannot be shown, ending";
    return false;
  }
  // A forced update stays above the client's main window.
  platform::WindowId owner = 0;
  if (cfg.forcedUpdate >= 1) {
    platform::DesktopWindow client;
    if (platform::FindWindowByClass("lumasta", &client) == platform::WindowSearch::kFound) {
      owner = client.id;
    }
  }
  auto wnd = std::make_unique<CUpdaterWnd>(owner, cfg, driver());
  if (!wnd->IsCreated()) {
    LOG(INFO) << "the updater window cannot be created, ending";
    return false;
  }
  wnd->ShowWindow(true, true);
  skinui::RunMessageLoop();
  wnd.reset();
  return true;
}

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int UpdaterMain(int argc, char** argv) {
  // The log comes first, so that every start leaves a file, a refused one included.
  SetUpUpdaterLog();
  ConfigParser::SetRole(ConfigParser::Role::kUpdater);
  // Held until the process ends, never released explicitly: the next updater in the queue
  // takes it over (as abandoned) when this one has gone. Declared before the application so that
  // it outlives the disposal: a queued updater must not start while this one still serves the
  // client's pipe or ends its download.
  platform::NamedMutex queue(kQueueMutexName);
  CUpdaterApp app;

  if (queue.Wait(kQueueWaitMs) == platform::MutexWait::kTimeout) return -1;

  if (!app.CreateInstanceMutex()) return -1;
  if (argc <= 1) return -1;

  return app.Run(JoinArguments(argc, argv)) ? 0 : -1;
}

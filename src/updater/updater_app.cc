#include "updater/updater_app.h"

#include <easylogging++.h>

#include "common/config_parser.h"
#include "updater/updater_log.h"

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
  RunWindow(cfg);
  return true;
}

// --- client link: the pipe server thread (CUpdaterApp::ReadPipeThreadImpl) ---

void CUpdaterApp::StartPipeThread() {}

void CUpdaterApp::StopPipeThread() {}

// --- the skin library's resources ---

void CUpdaterApp::SetUpUi() {}

// --- the download-and-install driver ---

void CUpdaterApp::CreateDriver(const ZipDwCfg& cfg) {}

void CUpdaterApp::ReleaseDriver() {}

// --- the updater window ---

void CUpdaterApp::RunWindow(const ZipDwCfg& cfg) {
  LOG(INFO) << "download and window not available in this build; ending after the configuration";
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
  CUpdaterApp app;

  // Held until the process ends, never released explicitly: the next updater in the queue
  // takes it over (as abandoned) when this one has gone.
  platform::NamedMutex queue(kQueueMutexName);
  if (queue.Wait(kQueueWaitMs) == platform::MutexWait::kTimeout) return -1;

  if (!app.CreateInstanceMutex()) return -1;
  if (argc <= 1) return -1;

  app.Run(JoinArguments(argc, argv));
  return 0;
}

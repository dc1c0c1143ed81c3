// The updater application: start-up (mutexes, argument check), the run, and the orderly end.
#ifndef QORU_UPDATER_UPDATER_APP_H_
#define QORU_UPDATER_UPDATER_APP_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "install/staged_install.h"
#include "platform/named_mutex.h"
#include "platform/named_pipe.h"
#include "updater/zip_downloader.h"
#include "updater/zip_dw_cfg.h"

// The first single-instance mutex: updaters queue on it (waiting up to kQueueWaitMs). The
// launcher and the installer respect it too.
constexpr const char* kQueueMutexName = install::kUpdaterQueueMutex;
constexpr int kQueueWaitMs = 10000;
// The second one: held by the running updater for its whole run.
constexpr char kInstanceMutexName[] = "{5D2E7A41-9C3B-4F08-A6D1-73B0E2C94F15}";

class CUpdaterApp {
 public:
  CUpdaterApp();
  // The orderly end: closes the instance mutex, stops the pipe thread, releases the driver.
  ~CUpdaterApp();
  CUpdaterApp(const CUpdaterApp&) = delete;
  CUpdaterApp& operator=(const CUpdaterApp&) = delete;

  // Takes the second single-instance mutex. False when another updater holds it.
  bool CreateInstanceMutex();

  // Reads the configuration and the command line; ends at once when the two versions are equal,
  // otherwise runs the update through the driver and the window. Returns true, or false when
  // the window cannot be shown (no display, no skin).
  bool Run(const std::string& cmdline);

  // The update command pipe's server, run on the pipe thread from Run to the disposal: the
  // client's page-call texts replace the driver's pageCallParam. Returns true when it ends.
  bool ReadPipeThreadImpl();

  // The download-and-install driver (empty before Run created it).
  std::shared_ptr<ZipDownloader> driver() const;

 private:
  // The steps of Run and of the disposal that the client link and the window fill in.
  void StartPipeThread();
  void StopPipeThread();
  void SetUpUi();
  void CreateDriver(const ZipDwCfg& cfg);
  bool RunWindow(const ZipDwCfg& cfg);
  void ReleaseDriver();

  std::unique_ptr<platform::NamedMutex> instance_mutex_;
  // Asks the pipe thread to end; read fresh in each of its passes.
  std::atomic<bool> stop_{false};
  std::thread pipe_thread_;
  std::atomic<bool> pipe_thread_ended_{false};
  // The current server end of the update command pipe.
  platform::PipeServer pipe_;
  // Set once by Run, read by the pipe thread.
  mutable std::mutex driver_lock_;
  std::shared_ptr<ZipDownloader> driver_;
};

// Joins the program's arguments (without the program name) with single spaces: the command line
// that the updater parses.
std::string JoinArguments(int argc, char** argv);

// The whole start-up: log, single-instance mutexes, argument check, run, disposal. Returns the
// exit code: 0 after a normal run, -1 when refused.
int UpdaterMain(int argc, char** argv);

#endif  // QORU_UPDATER_UPDATER_APP_H_

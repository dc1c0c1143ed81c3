/*
 * Moves a downloaded update package out of temp/, installs it under the folder's install lock and
 * starts the client, either directly or through a detached copy of this launcher that watches a
 * freshly switched-in version. UpdateStep::Run takes the updater queue mutex and then the folder
 * lock, and keeps the folder lock after Run returns. StartClient then hands that lock to the
 * watcher or releases it, and the destructor releases whatever is still held. WaitForUpdateWatch
 * lets a later launcher see that lock before it decides which client processes are windowless
 * leftovers. RunUpdateWatch is the watcher's side of the handover.
 */
#include "launcher/pending_update.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "launcher/cpplog.h"
#include "platform/process_control.h"
#include "platform/process_spawn.h"
#include "platform/spawn.h"
#include "platform/stdio_guard.h"
#include "platform/termination_signals.h"

namespace fs = std::filesystem;

namespace {

// An empty folder stays empty, so the paths built from it are relative, as in "temp/update.zip".
std::string WithSlash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

install::Options LogOptions() {
  install::Options o;
  o.log = [](const std::string& line) { NLOG(cpplog::kInfo) << line; };
  return o;
}

// The first argument that marks the watcher's command line.
constexpr char kWatchMarker[] = "--update-watch";

}  // namespace

namespace launcher {

void PrepareUpdatePackageIn(const std::string& app_dir) {
  std::string dir = WithSlash(app_dir);
  std::error_code ec;
  // The updater's copy of itself (program names carry no .exe here), its section files and the
  // record that would let it continue them.
  for (const char* name :
       {"temp/Updater", "temp/update.td0", "temp/update.td1", "temp/update.td2", "temp/update.td3",
        "temp/update.td", "temp/update.resume", "temp/update.resume.tmp"}) {
    // Errors land in ec and are ignored: a file that is absent or cannot be removed does not stop
    // the step.
    fs::remove(dir + name, ec);
  }
  const std::string pending = dir + "temp/update.zip";
  if (!fs::exists(fs::symlink_status(pending, ec))) return;
  // A rename moves the package in one step; across file systems (temp/ mounted elsewhere) it is
  // copied. Either way the copy in temp/ goes.
  if (!fs::is_symlink(fs::symlink_status(pending, ec))) {
    // Only a plain file is renamed; a symbolic link falls through to copy_file, which copies the
    // file it points to, so update.zip is never a link.
    fs::rename(pending, dir + "update.zip", ec);
    if (!ec) return;
  }
  // Also reached when the rename failed; an existing update.zip is overwritten.
  fs::copy_file(pending, dir + "update.zip", fs::copy_options::overwrite_existing, ec);
  fs::remove(pending, ec);
}

PendingInstall InstallUpdatePackageIn(const std::string& app_dir) {
  PendingInstall p;
  install::Options o = LogOptions();
  const std::string package = WithSlash(app_dir) + "update.zip";
  std::error_code ec;
  install::AppFolders f;
  std::string why;
  if (!install::ResolveAppFolders(app_dir, &f, &why)) {
    if (!fs::exists(fs::symlink_status(package, ec))) return p;
    p.found = true;
    p.result = install::InstallWithoutFolder(app_dir, package, o, why, &p.detail);
    // The package is removed whatever the result, so a failing package is not tried again at the
    // next start.
    fs::remove(package, ec);
    return p;
  }
  // Settle runs on every start whose folders resolve, whether a package is there or not.
  install::Settle(f, o);
  if (fs::exists(fs::symlink_status(package, ec))) {
    p.found = true;
    p.result = install::InstallPackage(f, package, o, &p.detail);
    fs::remove(package, ec);
  }
  // Set from the folder's state alone, even when no package was found.
  p.watch = install::AwaitsWatch(f);
  return p;
}

bool WaitForUpdateWatch(const std::string& app_dir, bool force, const std::string& prog_name) {
  install::AppFolders f;
  if (app_dir.empty() || !install::ResolveAppFolders(app_dir, &f, nullptr)) return false;
  // No lock held: no watch or install runs, so windowless clients may be ended.
  if (!platform::NamedMutex::IsHeld(f.lock_name)) return false;
  std::vector<uint32_t> pids;
  int error = 0;
  bool client_runs =
      platform::FindProcessesByName(prog_name, false, &pids, &error) && !pids.empty();
  // The running client is taken as the watched one; nothing is waited for and windowless clients
  // are spared.
  if (!force && client_runs) return true;
  NLOG(cpplog::kInfo) << "waiting for the update watch of this folder to finish";
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(install::kLockWaitMs);
  while (platform::NamedMutex::IsHeld(f.lock_name)) {
    // A timeout still reports a watch, so a client that is still starting is not ended; polling is
    // every 50 ms.
    if (std::chrono::steady_clock::now() >= deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

UpdateStep::~UpdateStep() {
  // Covers a Run that took the folder lock but was never followed by StartClient.
  if (install_lock_) install_lock_->Release();
}

void UpdateStep::Run() {
  platform::NamedMutex queue(install::kUpdaterQueueMutex);
  // On timeout neither lock is held and watch_ stays false, so the client starts unwatched.
  if (queue.Wait(kUpdaterWaitMs) == platform::MutexWait::kTimeout) {
    NLOG(cpplog::kInfo) << "an updater is running: temp/ and the update package are left alone "
                           "for this start";
    return;
  }
  install::AppFolders f;
  // When the folders do not resolve, no folder lock is taken and the install goes on without one.
  if (install::ResolveAppFolders(app_dir_, &f, nullptr)) {
    install_lock_ = std::make_unique<platform::NamedMutex>(f.lock_name);
    if (install_lock_->Wait(install::kLockWaitMs) == platform::MutexWait::kTimeout) {
      NLOG(cpplog::kInfo) << "another install or update watch of this folder is running: the "
                             "update is left for the next start";
      // Dropping the object leaves StartClient and the destructor nothing to release.
      install_lock_.reset();
      queue.Release();
      return;
    }
  }
  PrepareUpdatePackageIn(app_dir_);
  PendingInstall p = InstallUpdatePackageIn(app_dir_);
  if (p.found) {
    NLOG(cpplog::kInfo) << install::ResultText(p.result)
                        << (p.detail.empty() ? "" : ": " + p.detail);
  }
  // The queue is released now, but install_lock_ stays held until StartClient.
  watch_ = p.watch;
  queue.Release();
}

void UpdateStep::StartClient(const std::string& program, const std::string& params) {
  if (watch_ && install_lock_ && install_lock_->held()) {
    platform::SpawnSpec spec;
    // This very launcher watches: the program file at the folder's path is the new version's.
    spec.program = "/proc/self/exe";
    // main strips the marker, leaving the folder, program and params: the three arguments
    // RunUpdateWatch requires.
    spec.argv = {"nelolaunch", kWatchMarker, app_dir_, program, params};
    spec.working_dir = app_dir_;
    spec.new_session = true;
    spec.stderr_to = platform::kStreamAsOurs;
    spec.pass_fd = install_lock_->fd();
    int pid = 0;
    int rc = platform::SpawnProgram(spec, &pid);
    if (rc == 0) {
      // After a successful spawn the lock belongs to the watcher, so this process does not release
      // it.
      install_lock_->HandedOver();
      return;
    }
    NLOG(cpplog::kInfo) << "cannot start the update watch (error " << rc
                        << "): the client starts unwatched";
  }
  // Unwatched start: the lock is freed before the client runs.
  if (install_lock_) install_lock_->Release();
  platform::ShellOpen(program, params, app_dir_, nullptr, nullptr);
}

int RunUpdateWatch(const std::vector<std::string>& args) {
  // Any count other than the three that StartClient passes gives exit code 2.
  if (args.size() != 3) return 2;
  const std::string& app_dir = args[0];
  const std::string& program = args[1];
  const std::string& params = args[2];
  platform::TerminationSignals signals;
  signals.Take(nullptr);
  // The launcher's standard error may be a pipe that nobody reads once it has ended.
  platform::GuardStandardStreams(nullptr);
  install::AppFolders f;
  if (!install::ResolveAppFolders(app_dir, &f, nullptr)) {
    platform::ShellOpen(program, params, app_dir, nullptr, nullptr);
    platform::FinishStandardStreams(1000);
    return 0;
  }
  platform::NamedMutex lock(f.lock_name);
  // The lock comes from the launcher that switched the version in; started by hand, it is waited
  // for like any install would.
  if (!lock.Adopt(3)) lock.Wait(install::kLockWaitMs);
  install::WatchClient(f, program, params, install::kWatchSeconds, &signals, LogOptions());
  // Releasing the lock ends the wait in WaitForUpdateWatch of any launcher started meanwhile.
  lock.Release();
  platform::FinishStandardStreams(1000);
  return 0;
}

}  // namespace launcher

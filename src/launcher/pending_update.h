// Installing the update package that the updater left in the application's temp folder.
//
// The updater cannot replace the client's files while the client runs, so it leaves the verified
// package as temp/update.zip. Before the launcher starts the client (and only when no client is
// left running), the package is moved into the application folder and installed by the one
// installer of the project (install/staged_install.h): built beside the folder and switched in as
// one step, or entry by entry when no switch can be made. A version switched in is then watched
// (install/update_watch.h) by a small detached copy of the launcher that starts the client. The
// updater's temporary files go. Nothing here reports to the user or stops the launcher.
#ifndef QORU_LAUNCHER_PENDING_UPDATE_H_
#define QORU_LAUNCHER_PENDING_UPDATE_H_

#include <memory>
#include <string>
#include <vector>

#include "install/staged_install.h"
#include "install/update_watch.h"
#include "platform/named_mutex.h"

namespace launcher {

// How long the launcher waits for a running updater to end before it leaves temp/ and the
// package alone for this start: long enough for the updater's own disposal after it restarted
// the client (about a second, three at most).
constexpr int kUpdaterWaitMs = 5000;

// Deletes the updater's temporary files from `app_dir`/temp/ and moves a finished
// temp/update.zip to update.zip in the application folder (ending with '/' or not).
void PrepareUpdatePackageIn(const std::string& app_dir);

// What installing the pending package did.
struct PendingInstall {
  bool found = false;  // there was an update.zip
  install::Result result = install::Result::kUnreadable;
  std::string detail;  // the first problem, when there was one
  bool watch = false;  // a switched-in version waits for its client to be watched
};
// Settles what an earlier install left, then installs `app_dir`/update.zip and deletes it,
// whatever the outcome. Expects the folder's install lock held.
PendingInstall InstallUpdatePackageIn(const std::string& app_dir);

// True when a watch of this application folder runs. When it does and `force` is set or no
// process named `prog_name` runs (the watched client ended), waits (at most install::kLockWaitMs)
// for the watch to finish first: a launcher must neither end the client under watch (that would
// read as a failed update) nor meet a rollback half done.
bool WaitForUpdateWatch(const std::string& app_dir, bool force, const std::string& prog_name);

// The launcher's whole update step at start, and the start of the client after it.
class UpdateStep {
 public:
  explicit UpdateStep(std::string app_dir) : app_dir_(std::move(app_dir)) {}
  ~UpdateStep();

  // Waits (bounded) for a running updater, then clears temp/, settles and installs under the
  // folder's install lock. While an updater holds its queue lock, temp/ and the package are left
  // alone for this start.
  void Run();
  // Starts the client `program` with `params` from the application folder: through a detached
  // watcher (that takes the install lock over) when a switched-in version waits for its watch,
  // else directly.
  void StartClient(const std::string& program, const std::string& params);

 private:
  std::string app_dir_;
  std::unique_ptr<platform::NamedMutex> install_lock_;
  bool watch_ = false;
};

// The watcher's side: nelolaunch --update-watch APP_DIR PROGRAM PARAMS, with the install lock as
// descriptor 3. Returns the exit code.
int RunUpdateWatch(const std::vector<std::string>& args);

}  // namespace launcher

#endif  // QORU_LAUNCHER_PENDING_UPDATE_H_

// The one installer of an update package, for the launcher's pending install and the updater's
// forced install alike.
//
// The new version is built beside the application folder (install_record.h names the places):
// every file of the installed version as a second name of the same file (a hard link; a copy
// where the file system allows none), then every entry of the package written over them by the
// project's safe unpacking layer. Only when that stage is complete and on the disk does one
// exchange (renameat2 RENAME_EXCHANGE) put it in the application folder's place, so the folder's
// path always holds one whole version; the old tree becomes the previous version, kept until the
// new client has shown that it starts (update_watch.h). Files the installed programs changed in
// place that the package does not bring (settings beside the programs) are carried over as they
// are at the moment of the switch. When no switch can be made (the parent folder is not writable,
// there is no room for the stage, the file system cannot exchange), the package is unpacked entry
// by entry over the folder as before, and the log says why.
//
// Every call below expects the folder's install lock (AppFolders::lock_name) to be held.
#ifndef QORU_INSTALL_STAGED_INSTALL_H_
#define QORU_INSTALL_STAGED_INSTALL_H_

#include <functional>
#include <string>

#include "install/install_record.h"

namespace install {

// The updater's queue lock: held by an updater for its whole run. The launcher leaves temp/ and
// the package alone while it is held, and a client the updater ends is no failed update.
constexpr char kUpdaterQueueMutex[] = "MOLV_AutoUpdate";

// How long a client freshly switched in is watched (update_watch.h).
constexpr int kWatchSeconds = 15;
// How long an install waits for the folder's install lock (another install, or a watch).
constexpr int kLockWaitMs = (kWatchSeconds + 5) * 1000;

using Log = std::function<void(const std::string&)>;

struct Options {
  Log log = [](const std::string&) {};
  // The exchange of two folders (platform::ExchangePaths); tests put a file system without it in
  // its place.
  std::function<bool(const std::string&, const std::string&, int*)> exchange;
};

enum class Result {
  kSwitched,          // built beside the folder and switched in; the previous version kept
  kInPlace,           // no switch possible: unpacked entry by entry, every entry installed
  kInPlacePartly,     // no switch possible: entry by entry, some files kept their old version
  kUnreadable,        // the package cannot be opened or does not fit on the disk: nothing changed
  kNotWhole,          // an entry could not be unpacked into the stage: nothing changed
  kRejected,          // this package was rolled back before: not installed again
  kAlreadyInstalled,  // this package is the version switched in already
  kBusy,              // another install or watch of the folder held its lock: nothing done
};
const char* ResultText(Result r);
// The folder holds the package's version (whatever way it got there).
bool Installed(Result r);

// Finishes or clears what a stopped install or watch left beside the folder (a stage, a switch
// whose record was not updated, a rollback half done, a previous version no longer needed).
// True when a switched-in version still waits for its watch.
bool Settle(const AppFolders& f, const Options& o);

// True when the folder holds a switched-in version whose previous version waits for its watch.
bool AwaitsWatch(const AppFolders& f);

// Installs `package` (wherever it lies, inside the application folder too) into the folder; call
// Settle first. On kSwitched the package has been disposed of (AfterInstall); otherwise it is
// left where it was for the caller's own rules.
Result InstallPackage(const AppFolders& f, const std::string& package, const Options& o,
                      std::string* detail);

// For a folder ResolveAppFolders refuses (the root folder, one that cannot be resolved): there is
// nothing to stage beside, so the package is unpacked entry by entry over `app_dir` (logged with
// `why`), with no record, no previous version and no base kept. kInPlace, kInPlacePartly or
// kUnreadable; the package is left where it was.
Result InstallWithoutFolder(const std::string& app_dir, const std::string& package,
                            const Options& o, const std::string& why, std::string* detail);

// The whole install for a caller that holds no lock: resolves the folder, takes its install lock
// (waiting at most kLockWaitMs), settles, installs, releases; InstallWithoutFolder when the
// folder cannot be resolved.
Result InstallUnderLock(const std::string& app_dir, const std::string& package, const Options& o,
                        std::string* detail);

// Where the package of the last install is kept as the base of the next delta download (the
// updater's download engine reads it as "update.base" in its folder, temp/).
constexpr char kDeltaBase[] = "temp/update.base";

// What becomes of a package once its version is installed (switched in, or unpacked whole in
// place): `where` is where it lies now. It becomes the folder's delta base, replacing the one
// before in one rename (never more than one); where that cannot be done it is deleted. A
// version rolled back later takes its own tree's base back with it.
void AfterInstall(const AppFolders& f, const std::string& where, const Options& o);

}  // namespace install

#endif  // QORU_INSTALL_STAGED_INSTALL_H_

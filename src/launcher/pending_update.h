// Installing the update package that the updater left in the application's temp folder.
//
// The updater cannot replace the client's files while the client runs, so it leaves the verified
// package as temp/update.zip. Before the launcher starts the client (and only when no client is
// left running), the package is moved into the application folder and unpacked over the
// installed files; the updater's temporary files go. Nothing here reports to the user or stops the
// launcher.
#ifndef QORU_LAUNCHER_PENDING_UPDATE_H_
#define QORU_LAUNCHER_PENDING_UPDATE_H_

#include <string>

namespace launcher {

// What installing the pending package did.
enum class InstallResult {
  kNoPackage,   // there was no update.zip
  kInstalled,   // every entry installed, the package deleted
  kSomeFailed,  // some entries kept their old files; the package deleted all the same
  kUnreadable,  // the package could not be opened; deleted all the same
};
const char* InstallResultText(InstallResult result);

// Deletes the updater's temporary files from `app_dir`/temp/ and moves a finished
// temp/update.zip to update.zip in the application folder (ending with '/' or not).
void PrepareUpdatePackageIn(const std::string& app_dir);
// Unpacks `app_dir`/update.zip over the application folder, then deletes it. `err` (may be null)
// receives the first problem.
InstallResult InstallUpdatePackageIn(const std::string& app_dir, std::string* err = nullptr);

}  // namespace launcher

#endif  // QORU_LAUNCHER_PENDING_UPDATE_H_

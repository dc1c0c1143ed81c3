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

// The folder of the running executable, ending with '/'; false when it cannot be had.
bool GetModuleDirA(std::string* dir);

// Deletes the updater's temporary files from temp/ and moves a finished temp/update.zip to
// update.zip in the application folder.
void PrepareUpdatePackage();
// Unpacks update.zip of the current folder (the application folder) over it, then deletes it.
void InstallUpdatePackage();

namespace launcher {

// The two steps for an explicit application folder (ending with '/' or not).
void PrepareUpdatePackageIn(const std::string& app_dir);
// Returns the number of entries that could not be installed, or -1 when there was a package that
// could not be opened (it is deleted all the same); 0 also when there was no package.
int InstallUpdatePackageIn(const std::string& app_dir);

}  // namespace launcher

#endif  // QORU_LAUNCHER_PENDING_UPDATE_H_

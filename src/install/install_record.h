// Where a staged install keeps its things, and what it remembers between starts.
//
// Everything lives beside the application folder, in its parent, under hidden names derived from
// the folder's own name, so that it is on the same file system (hard links and the exchange need
// that) and never inside the folder the client sees:
//
//   <parent>/<name>                      the application folder: always one whole version
//   <parent>/.<name>.update-stage        the new version while it is built
//   <parent>/.<name>.update-previous     the version before the last switch (the way back)
//   <parent>/.<name>.update-record       the record below, replaced whole and synced
#ifndef QORU_INSTALL_INSTALL_RECORD_H_
#define QORU_INSTALL_INSTALL_RECORD_H_

#include <cstdint>
#include <string>

namespace install {

struct AppFolders {
  std::string app;     // canonical path, no trailing '/'
  std::string parent;  // its parent folder
  std::string stage;   // the hidden siblings above
  std::string previous;
  std::string record;
  std::string lock_name;  // the named mutex held while installing or watching this folder
};

// The folders of the application folder `app_dir` (with or without a trailing '/'). Symbolic
// links on the way are resolved: the real folder is what gets switched, so a link that names it
// keeps naming the current version. False when the folder does not exist or is "/".
bool ResolveAppFolders(const std::string& app_dir, AppFolders* out, std::string* err);

// What the last install did, for the next start. The folders' identities (inode numbers) tell
// whether a switch or a rollback happened before a kill: the folder keeps its inode through the
// exchange.
struct InstallRecord {
  enum Phase {
    kNone,         // no record (or one that cannot be read)
    kSwitching,    // the stage is complete; the exchange may or may not have happened
    kUnconfirmed,  // switched in; the previous version waits for the new client's watch
    kConfirmed,    // the new client stayed up: the previous version may go
    kRolledBack,   // the new client failed: the previous version is back
  };
  Phase phase = kNone;
  std::string package;   // identity of the package switched in (PackageId)
  uint64_t new_ino = 0;  // inode of the new version's folder
  uint64_t old_ino = 0;  // inode of the version it replaced
  std::string rejected;  // a package that was rolled back: never installed again
};

const char* PhaseName(InstallRecord::Phase phase);

// Reads the record; a missing, damaged or non-regular file reads as kNone (with `rejected` kept
// when that line could be read).
InstallRecord ReadInstallRecord(const AppFolders& f);
// Replaces the record whole, synced to the disk before and after the rename.
bool WriteInstallRecord(const AppFolders& f, const InstallRecord& r, std::string* err);
// Text form of a record (one key=value line each) and back; for tests and the fuzz target.
std::string FormatInstallRecord(const InstallRecord& r);
InstallRecord ParseInstallRecord(const std::string& text);

// The package's identity: the SHA-256 of its bytes, in hex. Empty when it cannot be read.
std::string PackageId(const std::string& package_path);

}  // namespace install

#endif  // QORU_INSTALL_INSTALL_RECORD_H_

// The way back: a client freshly switched in is watched for a short time. When it fails at once
// (ends by a signal, or with a non-zero code), the previous version is switched back in the same
// atomic way, the package is remembered as rolled back (InstallRecord::rejected), and the previous
// client starts with the same parameters. A client that stays up (or ends with 0) confirms the
// update, and the previous version is deleted.
#ifndef QORU_INSTALL_UPDATE_WATCH_H_
#define QORU_INSTALL_UPDATE_WATCH_H_

#include <string>

#include "install/install_record.h"
#include "install/staged_install.h"

namespace platform {
class TerminationSignals;
}

namespace install {

struct WatchResult {
  enum Kind {
    kConfirmed,   // the client stayed up, ended with 0, or was ended by its updater
    kRolledBack,  // the previous version is back and its client started
    kStopped,     // a termination signal ended the watch: the update stays unconfirmed
    kUnwatched,   // nothing waited for a watch (or the client could not start): started plainly
  };
  Kind kind = kUnwatched;
  std::string text;  // what the log says
};

// Starts `program` (a path in the application folder) with `params` (split by the Windows rules)
// from the application folder and watches it for `seconds`, as described above. A client ended
// while the updater's queue lock is held was ended by its updater, not failed. `signals` (may be
// null) are the watcher's termination signals, taken already. Expects the install lock held.
WatchResult WatchClient(const AppFolders& f, const std::string& program, const std::string& params,
                        int seconds, platform::TerminationSignals* signals, const Options& o);

}  // namespace install

#endif  // QORU_INSTALL_UPDATE_WATCH_H_

// The updater's log: the easylogging++ "default" logger writing one file per start into
// <data home>/qoruUpdater/, named by the local start time. Old files are cleaned up first.
#ifndef QORU_UPDATER_UPDATER_LOG_H_
#define QORU_UPDATER_UPDATER_LOG_H_

#include <cstdint>
#include <string>

#include "platform/file_info.h"

// Log files whose last write lies more than this many seconds from now (either way) are deleted.
constexpr int64_t kLogKeepSeconds = 604800;  // 7 days

// <data home>/qoruUpdater/ (with the trailing '/').
std::string UpdaterLogFolder();

// "2020-08-26_14-03-09.log" for that local time.
std::string UpdaterLogFileName(const platform::LocalTime& t);

// Deletes the *.log files in folder (not folders, not names beginning with '.') whose
// modification time differs from now by more than kLogKeepSeconds. Failures are ignored.
void CleanUpUpdaterLogs(const std::string& folder, int64_t now);

// Creates the folder, cleans up, and points the "default" logger at a new file (and standard
// output). Returns the file's path. Failures are ignored: the logger then writes where it can.
std::string SetUpUpdaterLog();

#endif  // QORU_UPDATER_UPDATER_LOG_H_

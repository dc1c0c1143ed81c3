/*
 * Each run logs into its own file, named by the local start time, under the data home. Before the
 * file is opened, .log files whose modification time lies more than kLogKeepSeconds from now in
 * either direction are deleted.
 */
#include "updater/updater_log.h"

#include <stdio.h>

#include <vector>

#include "common/file_log.h"
#include "platform/xdg.h"

std::string UpdaterLogFolder() { return platform::DataHome() + "/qoruUpdater/"; }

std::string UpdaterLogFileName(const platform::LocalTime& t) {
  char buf[64];
  // Fields are zero-padded to fixed widths, so the names sort by time; 64 bytes hold the
  // 23-character name.
  snprintf(buf, sizeof(buf), "%04d-%02d-%02d_%02d-%02d-%02d.log", t.year, t.month, t.day, t.hour,
           t.minute, t.second);
  return buf;
}

void CleanUpUpdaterLogs(const std::string& folder, int64_t now) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(folder, &entries, nullptr)) return;
  for (const auto& e : entries) {
    if (e.is_directory || e.name.empty() || e.name[0] == '.') continue;
    if (e.name.size() < 4 || e.name.compare(e.name.size() - 4, 4, ".log") != 0) continue;
    int64_t age = now - e.mtime;
    // Both directions are checked, so a file stamped 8 days ahead (age -691200, below -604800) is
    // removed too. A file exactly kLogKeepSeconds old stays, because the comparisons are strict.
    if (age > kLogKeepSeconds || age < -kLogKeepSeconds) {
      platform::RemoveFile(folder + e.name);
    }
  }
}

std::string SetUpUpdaterLog() {
  std::string folder = UpdaterLogFolder();
  platform::CreateDirectories(folder, nullptr);
  CleanUpUpdaterLogs(folder, platform::NowUnixSeconds());
  // Two runs started in the same second get a file each.
  std::string wanted = folder + UpdaterLogFileName(platform::NowLocal());
  std::string file = ClaimLogFile(wanted, nullptr);
  // If no file could be claimed, the run falls back to the wanted name.
  if (file.empty()) file = wanted;

  LogToFile(file, /*also_stdout=*/true);
  return file;
}

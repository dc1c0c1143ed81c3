/*
 * Lists and inspects processes by reading /proc. ListProcesses gathers the numeric directory names
 * and sorts them, then passes each pid to GetProcess. GetProcess reads the state letter from
 * /proc/PID/stat to drop zombies and processes that have vanished, and ExeName picks the name from
 * the exe link or from comm. ProcessOpenable pairs kill(pid, 0) with the same state check, and
 * ProcessPeakMemoryKb scans /proc/PID/status.
 */
#include "platform/process_list.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace platform {

namespace {

// True even for an empty file: getline then sets only failbit, so an empty comm gives an empty
// name.
bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *line);
  return !in.bad();
}

// State letter from /proc/PID/stat; the command name in parentheses may itself hold ')' or
// spaces, so the state is found after the last ')'.
char ProcessState(int pid) {
  std::string stat;
  if (!ReadFirstLine("/proc/" + std::to_string(pid) + "/stat", &stat)) return 0;
  // For "1234 (my) prog) S 1 ...", rfind finds the ')' before " S", and close + 2 is the 'S'.
  size_t close = stat.rfind(')');
  // A line that ends at or just after ')' has no state letter, so it reads as unreadable (0).
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

std::string ExeName(int pid) {
  std::string base = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof(buf));
  // A link that fills the whole buffer may be cut off, so it falls back to comm like an unreadable
  // link.
  if (n > 0 && n < static_cast<ssize_t>(sizeof(buf))) {
    std::string path(buf, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      path.resize(path.size() - kDeleted.size());
    }
    // With no '/', npos + 1 wraps to 0 and the whole path is kept.
    return path.substr(path.rfind('/') + 1);
  }
  std::string comm;
  ReadFirstLine(base + "/comm", &comm);
  return comm;
}

bool ParsePid(const char* name, int* pid) {
  // Digits only: ".", "self" and the empty name are refused, and "1234" gives 1234.
  if (*name == '\0') return false;
  long v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
  }
  *pid = static_cast<int>(v);
  return true;
}

}  // namespace

bool GetProcess(int pid, ProcessEntry* entry) {
  char state = ProcessState(pid);
  // 0 means stat could not be read, usually because the process ended between listing and reading.
  if (state == 0 || state == 'Z' || state == 'X') return false;
  entry->pid = pid;
  entry->exe_name = ExeName(pid);
  return true;
}

bool ProcessOpenable(int pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0) return false;
  // An unreadable stat (a /proc mounted with hidepid) leaves kill's answer standing.
  char state = ProcessState(pid);
  return state != 'Z' && state != 'X';
}

bool ProcessPeakMemoryKb(int pid, long* kb) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      *kb = strtol(line.c_str() + 6, nullptr, 10);
      return true;
    }
  }
  return false;
}

int CurrentProcessId() { return static_cast<int>(getpid()); }

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* dir = opendir("/proc");
  // An unreadable /proc gives an empty list, not an error.
  if (dir == nullptr) return list;
  std::vector<int> pids;
  while (struct dirent* e = readdir(dir)) {
    int pid = 0;
    if (ParsePid(e->d_name, &pid)) pids.push_back(pid);
  }
  // The pids are collected before any per-process reading, so the directory is closed before the
  // slower reads begin.
  closedir(dir);
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    ProcessEntry entry;
    // A pid that ended after readdir fails here and is simply skipped.
    if (GetProcess(pid, &entry)) list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace platform

#include "platform/process_control.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fstream>

namespace platform {
namespace {

// TODO(clientlink): replace with the shared /proc process list once it lands.
struct ProcessEntry {
  uint32_t pid;
  std::string exe_name;
};

bool ListProcesses(std::vector<ProcessEntry>* out, int* error_code) {
  DIR* d = opendir("/proc");
  if (!d) {
    if (error_code) *error_code = errno;
    return false;
  }
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    if (!end || *end || pid == 0) continue;
    std::string base = "/proc/" + std::string(e->d_name);
    std::ifstream stat(base + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    char buf[4096];
    ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof(buf) - 1);
    std::string name;
    if (n > 0) {
      name.assign(buf, n);
      const std::string deleted = " (deleted)";
      if (name.size() > deleted.size() &&
          name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
        name.resize(name.size() - deleted.size());
      }
      name = name.substr(name.rfind('/') + 1);
    } else {
      std::ifstream comm(base + "/comm");
      std::getline(comm, name);
    }
    out->push_back({static_cast<uint32_t>(pid), name});
  }
  closedir(d);
  return true;
}

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (ignore_case) {
      if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
      if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool FindProcessesByName(const std::string& name, bool ignore_case, std::vector<uint32_t>* pids,
                         int* error_code) {
  pids->clear();
  std::vector<ProcessEntry> all;
  if (!ListProcesses(&all, error_code)) return false;
  for (const ProcessEntry& p : all) {
    if (SameName(p.exe_name, name, ignore_case)) pids->push_back(p.pid);
  }
  return true;
}

bool EndProcess(uint32_t pid, std::string* err) {
  if (pid == 0 || kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    if (err) *err = std::string("end process: ") + strerror(pid == 0 ? ESRCH : errno);
    return false;
  }
  return true;
}

}  // namespace platform

/*
 * Finds processes by executable name through ListProcesses and ends them with SIGKILL.
 */
#include "platform/process_control.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

#include "platform/ascii_case.h"
#include "platform/process_list.h"

namespace platform {
namespace {

bool SameName(const std::string& a, const std::string& b, bool ignore_case) {
  return ignore_case ? EqualsIgnoreCase(a, b) : a == b;
}

}  // namespace

bool FindProcessesByName(const std::string& name, bool ignore_case, std::vector<uint32_t>* pids,
                         int* error_code) {
  pids->clear();
  errno = 0;
  std::vector<ProcessEntry> all = ListProcesses();
  // The list always holds at least the caller, so an empty one means failure; errno from the read,
  // or ENOENT.
  if (all.empty()) {  // not even this process: /proc cannot be read
    if (error_code) *error_code = errno ? errno : ENOENT;
    return false;
  }
  for (const ProcessEntry& p : all) {
    if (SameName(p.exe_name, name, ignore_case)) pids->push_back(p.pid);
  }
  return true;
}

bool EndProcess(uint32_t pid, std::string* err) {
  // Pid 0 is refused because kill(0, …) would signal the caller's whole process group.
  if (pid == 0 || kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
    if (err) *err = std::string("end process: ") + strerror(pid == 0 ? ESRCH : errno);
    return false;
  }
  return true;
}

}  // namespace platform

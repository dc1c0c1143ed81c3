// The system's process list (the Toolhelp snapshot's counterpart), read from /proc.
#ifndef QORU_PLATFORM_PROCESS_LIST_H_
#define QORU_PLATFORM_PROCESS_LIST_H_

#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  int pid = 0;
  // The executable file name: the base name of /proc/PID/exe without a " (deleted)" suffix, or
  // /proc/PID/comm when the link cannot be read (another user's process, a kernel thread).
  std::string exe_name;
};

// Running processes in ascending pid order. Zombies (ended, not yet reaped) are left out: they
// no longer run. Processes that vanish while the list is read are left out as well.
std::vector<ProcessEntry> ListProcesses();

// The entry for one pid; false when it does not exist or is a zombie.
bool GetProcess(int pid, ProcessEntry* entry);

// Whether the process with this id can still be opened, the watchdog's question: kill(pid, 0)
// succeeds. Any failure counts as gone, also a refusal for lack of permission (EPERM: the id now
// belongs to another user's process, not to the host that was watched). A zombie or dead entry
// (ended, not yet reaped) counts as gone, as does a pid <= 0 (which kill would read as a process
// group).
bool ProcessOpenable(int pid);

// The peak resident memory of a living process (VmHWM of /proc/PID/status), in KiB; false when
// it cannot be read.
bool ProcessPeakMemoryKb(int pid, long* kb);

// Our own process id.
int CurrentProcessId();

}  // namespace platform

#endif  // QORU_PLATFORM_PROCESS_LIST_H_

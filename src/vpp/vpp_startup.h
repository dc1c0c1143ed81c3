// The pre-processor's process entry: its log, its command line and the run from start-up to exit.
#ifndef QORU_VPP_VPP_STARTUP_H_
#define QORU_VPP_VPP_STARTUP_H_

#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/termination_signals.h"
#include "vpp/launch_arguments.h"

namespace qoru {

// "qoru_vpp_2021-03-05_09-07-02.log" for that local time.
std::string VppLogFileName(const platform::LocalTime& t);

// Points the "default" logger at a new file <data home>/qoru/log/qoru_vpp_<start time>.log (the
// folder is made when missing) with the line format "%datetime|%fbase|%line|%level : %msg", and
// logs the start line. Returns the file's path.
std::string InitLog();

// Fills *args from the program's arguments as given (each element one argument; the program name
// is not among them). An argument is tested for "sem_read=", "sem_write=", "mapping=", "pipe=",
// "sem_start=", "host_proc_id=" in that order; the first key it contains decides. Its value is
// what follows "--" + key + "=" in the argument; an argument that contains the key without the
// two dashes in front (such as "sem_read=R") has no value and is ignored. Arguments of more than
// 259 bytes, empty ones and those without a key are ignored; a later argument overwrites an
// earlier one. True when sem_read, sem_write, mapping, pipe and sem_start are all non-empty.
bool ParseCLI(const std::vector<std::string>& argv, LaunchArguments* args);

// The whole run: log, command line, start semaphore, engine set-up, work loop, the two start
// releases. Returns the exit code: -1 for an empty or incomplete command line, else 0.
// `signals` (optional, taken by the caller before any thread started): an end signal ends the
// run in order, as the host's "quit" does. A start-up asked to end (a signal, the host gone)
// that does not finish within kStartUpEndMs is cut short: logged, the start semaphore released,
// the process ended with 0.
int RunVpp(const std::vector<std::string>& argv, platform::TerminationSignals* signals = nullptr);

constexpr int kStartUpEndMs = 10000;

}  // namespace qoru

#endif  // QORU_VPP_VPP_STARTUP_H_

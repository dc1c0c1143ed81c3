// Finding the client's processes by executable name and ending them.
#ifndef QORU_PLATFORM_PROCESS_CONTROL_H_
#define QORU_PLATFORM_PROCESS_CONTROL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Ids of the running processes (zombies excluded) whose executable file name equals `name`, in
// the order of the system's process list. With ignore_case, ASCII letters compare without regard
// to case; other bytes must be equal. False when the process list cannot be read, with the error
// number in *error_code.
bool FindProcessesByName(const std::string& name, bool ignore_case, std::vector<uint32_t>* pids,
                         int* error_code);

// Ends a process at once (SIGKILL; the signal number 9 stands for the exit code 9 of the original
// system). False when the process cannot be ended: it belongs to another user or no longer exists.
bool EndProcess(uint32_t pid, std::string* err);

}  // namespace platform

#endif  // QORU_PLATFORM_PROCESS_CONTROL_H_

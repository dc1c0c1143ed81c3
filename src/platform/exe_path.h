// The running program's own path and folder.
#ifndef QORU_PLATFORM_EXE_PATH_H_
#define QORU_PLATFORM_EXE_PATH_H_

#include <string>

namespace platform {

// Full path of the running executable (the target of /proc/self/exe); empty when it cannot be
// read. A program file replaced while it runs keeps its path: the kernel's " (deleted)" mark is
// dropped.
std::string ExecutablePath();

// The folder of ExecutablePath(), ending with '/'; empty when the path is unknown.
std::string ExecutableDir();

}  // namespace platform

#endif  // QORU_PLATFORM_EXE_PATH_H_

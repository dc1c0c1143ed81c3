// Free space of a file system, for checks made before a large write.
#ifndef QORU_PLATFORM_DISK_SPACE_H_
#define QORU_PLATFORM_DISK_SPACE_H_

#include <cstdint>
#include <string>

namespace platform {

struct DiskSpace {
  uint64_t available = 0;   // bytes an unprivileged writer may still use
  uint64_t block_size = 0;  // allocation unit: every non-empty file takes whole units
};

// The space of the file system that holds `path`; a path that does not exist yet is looked up
// through its nearest existing parent folder (where it would be created).
bool GetDiskSpace(const std::string& path, DiskSpace* out, std::string* err);

}  // namespace platform

#endif  // QORU_PLATFORM_DISK_SPACE_H_

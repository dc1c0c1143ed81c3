/*
 * Measures free space with statvfs, walking up from a missing path to its nearest existing folder
 * until one can be measured.
 */
#include "platform/disk_space.h"

#include <errno.h>
#include <string.h>
#include <sys/statvfs.h>

namespace platform {

bool GetDiskSpace(const std::string& path, DiskSpace* out, std::string* err) {
  std::string p = path.empty() ? "." : path;
  for (;;) {
    struct statvfs st;
    if (statvfs(p.c_str(), &st) == 0) {
      // f_bavail counts units of f_frsize; f_bsize serves when that is zero.
      out->block_size = st.f_frsize ? st.f_frsize : st.f_bsize;
      out->available = static_cast<uint64_t>(st.f_bavail) * out->block_size;
      return true;
    }
    int e = errno;
    // The search starts before the last character, so a trailing slash is skipped: "/a/b/" finds
    // the slash at 2 and becomes "/a", then "/".
    size_t slash = p.find_last_of('/', p.size() > 1 ? p.size() - 2 : std::string::npos);
    // Only a missing component lets the walk go on; nothing lies above "/" or ".".
    if ((e != ENOENT && e != ENOTDIR) || p == "/" || p == ".") {
      if (err) *err = "cannot read the free space of " + path + ": " + strerror(e);
      return false;
    }
    p = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  }
}

}  // namespace platform

/*
 * Reads the /proc/self/exe link to find the running program, strips the kernel's deleted mark, and
 * derives the folder from that path.
 */
#include "platform/exe_path.h"

#include <limits.h>
#include <unistd.h>

#include <string_view>

namespace platform {

namespace {
constexpr std::string_view kDeleted = " (deleted)";
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  // readlink does not terminate its text, and a result that fills the whole buffer may be cut
  // short, so it counts as unknown.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf))) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  // The path must be longer than the mark for the mark to be removed.
  if (path.size() > kDeleted.size() &&
      path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeps the slash: "/opt/q/bin/app" gives "/opt/q/bin/".
  return path.substr(0, slash + 1);
}

}  // namespace platform

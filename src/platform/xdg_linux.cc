#include "platform/xdg.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace platform {

namespace {

// XDG variables count only when set to an absolute path; anything else is ignored, as the
// base-directory rules ask.
std::string AbsoluteEnv(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr || v[0] != '/') return std::string();
  return std::string(v);
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

std::string HomeDir() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return StripTrailingSlashes(home);
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return StripTrailingSlashes(result->pw_dir);
  }
  return std::string();
}

std::string DataHome() {
  std::string v = AbsoluteEnv("XDG_DATA_HOME");
  if (!v.empty()) return StripTrailingSlashes(v);
  return HomeDir() + "/.local/share";
}

std::string ConfigHome() {
  std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!v.empty()) return StripTrailingSlashes(v);
  return HomeDir() + "/.config";
}

std::string RuntimeDir() {
  std::string dir = AbsoluteEnv("XDG_RUNTIME_DIR");
  if (!dir.empty()) {
    dir = StripTrailingSlashes(dir);
    mkdir(dir.c_str(), 0700);  // an existing folder is fine
    return dir;
  }
  // The fallback lies in the shared /tmp, where another user could have made the folder first
  // to catch our pipes or block our mutexes: use it only when it is a real folder of ours, and
  // keep it private.
  dir = "/tmp/runtime-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::string();
  }
  if ((st.st_mode & 077) != 0) chmod(dir.c_str(), 0700);
  return dir;
}

std::string DesktopDir() {
  std::string home = HomeDir();
  std::ifstream in(ConfigHome() + "/user-dirs.dirs");
  std::string line;
  // Lines look like XDG_DESKTOP_DIR="$HOME/Desktop"; only $HOME-relative or absolute paths are
  // allowed by the format.
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=";
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) {
      value = home + value.substr(5);
    }
    if (!value.empty() && value[0] == '/') return StripTrailingSlashes(value);
  }
  return home + "/Desktop";
}

}  // namespace platform

#include "common/file_log.h"

#include <easylogging++.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace {

// Numbered names tried before giving up.
constexpr int kMaxClaimTries = 1000;

// Called by the logger with the full file closed; it then opens the same name afresh.
void RollOut(const char* file, size_t) {
  std::string path = file;
  rename(path.c_str(), RolledLogName(path).c_str());
}

}  // namespace

std::string RolledLogName(const std::string& file) {
  size_t dot = file.rfind('.');
  size_t slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return file + ".1";
  return file.substr(0, dot) + ".1" + file.substr(dot);
}

std::string ClaimLogFile(const std::string& wanted, std::string* err) {
  size_t dot = wanted.rfind('.');
  size_t slash = wanted.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = wanted.size();
  for (int n = 1; n <= kMaxClaimTries; ++n) {
    std::string path =
        n == 1 ? wanted : wanted.substr(0, dot) + "-" + std::to_string(n) + wanted.substr(dot);
    // "x": created here or not at all (O_EXCL).
    FILE* f = fopen(path.c_str(), "wx");
    if (f != nullptr) {
      fclose(f);
      return path;
    }
    if (errno != EEXIST) {  // only a taken name is worth another try
      if (err) *err = path + ": " + strerror(errno);
      return "";
    }
  }
  if (err) *err = wanted + ": every numbered name is taken";
  return "";
}

void LogToFile(const std::string& file, bool also_stdout, size_t max_bytes) {
  el::Configurations conf;
  conf.setToDefault();
  conf.setGlobally(el::ConfigurationType::Filename, file);
  conf.setGlobally(el::ConfigurationType::ToFile, "true");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, also_stdout ? "true" : "false");
  conf.setGlobally(el::ConfigurationType::MaxLogFileSize, std::to_string(max_bytes));
  el::Loggers::reconfigureLogger("default", conf);
  // The size is checked before each record, not only when the logger flushes.
  el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
  el::Helpers::installPreRollOutCallback(RollOut);
}

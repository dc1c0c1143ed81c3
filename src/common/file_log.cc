#include "common/file_log.h"

#include <easylogging++.h>

void LogToFile(const std::string& file, bool also_stdout) {
  el::Configurations conf;
  conf.setToDefault();
  conf.setGlobally(el::ConfigurationType::Filename, file);
  conf.setGlobally(el::ConfigurationType::ToFile, "true");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, also_stdout ? "true" : "false");
  el::Loggers::reconfigureLogger("default", conf);
}

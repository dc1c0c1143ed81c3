// Test helper: points the "default" logger (the pre-processor's only logger) at a file of the
// test's own and reads it back, so tests check the log texts the program writes.
#ifndef QORU_VPP_TESTING_LOG_CAPTURE_H_
#define QORU_VPP_TESTING_LOG_CAPTURE_H_

#include <easylogging++.h>

#include <filesystem>
#include <string>

#include "common/testing/test_support.h"

namespace vpptest {

class LogCapture {
 public:
  // Lines are "LEVEL : message" in `file` (created or appended to).
  explicit LogCapture(const std::filesystem::path& file) : file_(file) {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Filename, file_.string());
    conf.setGlobally(el::ConfigurationType::ToFile, "true");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    conf.setGlobally(el::ConfigurationType::Format, "%level : %msg");
    el::Loggers::reconfigureLogger("default", conf);
  }

  // Everything logged since the last Mark() (or since the start).
  std::string Text() const {
    el::Loggers::getLogger("default")->flush();
    std::string all = testsupport::ReadFile(file_);
    return all.size() >= mark_ ? all.substr(mark_) : all;
  }
  bool Has(const std::string& s) const { return Text().find(s) != std::string::npos; }
  int Count(const std::string& s) const {
    std::string t = Text();
    int n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + s.size())) ++n;
    return n;
  }
  // Later Text() calls see only what comes after this point.
  void Mark() {
    el::Loggers::getLogger("default")->flush();
    mark_ = testsupport::ReadFile(file_).size();
  }

 private:
  std::filesystem::path file_;
  size_t mark_ = 0;
};

}  // namespace vpptest

#endif  // QORU_VPP_TESTING_LOG_CAPTURE_H_

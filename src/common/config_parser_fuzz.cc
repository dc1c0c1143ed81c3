// Fuzzes the product configuration reader: parsing (with the recovery of a complete root),
// value lookup and the launch settings, on arbitrary bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/config_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string xml(reinterpret_cast<const char*>(data), size);
  auto parser = ConfigParser::FromText(xml);
  for (const char* name : {"ProgName", "LaunchName", "CacheName", "Args"}) {
    std::string v;
    if (parser->GetValue(name, &v) && (v.empty() || v.size() > kMaxValueBytes)) abort();
  }
  LaunchConfig lc;
  std::vector<std::string> args;
  parser->ReadLaunchConfig(&lc, &args);
  for (const auto& a : args) {
    if (a.empty()) abort();
  }
  return 0;
}

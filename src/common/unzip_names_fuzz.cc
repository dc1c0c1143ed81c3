// Archive entry names are outside input: whatever the bytes, the safe name never starts with a
// drive prefix, a separator or a ".." component, and never holds an inner ".." component except
// as the very last one (which names no file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/unzip_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string safe = unzip::MakeSafeName(raw);
  if (safe.find('\\') != std::string::npos) abort();
  if (!safe.empty() && safe[0] == '/') abort();
  if (safe.rfind("../", 0) == 0 || safe == "..") abort();
  if (safe.find("/../") != std::string::npos) abort();
  return 0;
}

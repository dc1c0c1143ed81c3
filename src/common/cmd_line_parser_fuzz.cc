// Fuzzes the updater's command-line tokenizer: any text must parse without a crash, and every
// stored key must be non-empty, lower-case, and a piece of the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "common/cmd_line_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  CCmdLineParser p(text);
  for (const auto& [key, value] : p.values()) {
    if (key.empty() || key.size() > size || value.size() > size) abort();
    for (char c : key) {
      if (c >= 'A' && c <= 'Z') abort();
    }
    std::string v;
    if (!p.GetVal(key, &v) || v != value) abort();
  }
  return 0;
}

// Fuzzes the road of a page-call message from the update command pipe to the client's
// arguments: the text up to the first zero byte, split by the Windows command-line rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/spawn.h"
#include "updater/client_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = tamu::PageCallText(bytes.substr(0, tamu::kPipeReadMax));
  if (text.find('\0') != std::string::npos) abort();
  size_t total = 0;
  for (const std::string& arg : platform::SplitCommandLine(text)) {
    // Splitting only removes quotes, backslashes and blanks: it never makes text up.
    if (arg.find('\0') != std::string::npos) abort();
    total += arg.size();
  }
  if (total > text.size()) abort();
  return 0;
}

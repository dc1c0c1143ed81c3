// libFuzzer target: ParseResponseHeader on arbitrary received bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "updater/download/response_header.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser reports refused headers on standard output; keep the fuzzer's output readable.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = input.find("\r\n\r\n");
  if (pos == std::string::npos) return 0;
  std::string buffer = input;
  tamu::ResponseHeader h;
  bool ok = tamu::ParseResponseHeader(h, buffer, pos);
  if (h.rawHeader != input.substr(0, pos)) std::abort();
  if (ok) {
    if (buffer != input.substr(pos + 4)) std::abort();
    if (h.statusCode != 200 && h.statusCode != 206) std::abort();
    if (h.totalSize < 0 || h.contentLength < 0 || h.rangeStart < 0) std::abort();
  } else if (buffer != input) {
    std::abort();
  }
  return 0;
}

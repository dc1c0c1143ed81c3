// .cube texts are outside input (a user drops them into the filters folder): whatever the bytes,
// the reader never crashes, and a table it accepts has exactly size^3 finite entries.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "effects/filter/cube_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  effects::CubeLut lut;
  std::string err;
  if (!effects::ParseCube(std::string(reinterpret_cast<const char*>(data), size), &lut, &err)) {
    return 0;
  }
  size_t n = static_cast<size_t>(lut.size);
  if (lut.size < effects::kCubeMinSize || lut.size > effects::kCubeMaxSize ||
      lut.values.size() != n * n * n * 3) {
    abort();
  }
  for (float v : lut.values) {
    if (!std::isfinite(v)) abort();
  }
  return 0;
}

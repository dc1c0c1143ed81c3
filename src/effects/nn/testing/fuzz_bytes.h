// Fuzz helper: what a fuzz target of a file reader feeds it. With the first byte odd, the rest are
// patches of three bytes (a 16-bit position in `sample` and the byte to put there), so that the
// code behind the reader is reached without first guessing a whole valid file; else the bytes as
// a whole file.
#ifndef QORU_EFFECTS_NN_TESTING_FUZZ_BYTES_H_
#define QORU_EFFECTS_NN_TESTING_FUZZ_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

inline std::string WholeOrPatched(const uint8_t* data, size_t size, const std::string& sample) {
  if (size == 0 || !(data[0] & 1)) return std::string(reinterpret_cast<const char*>(data), size);
  std::string bytes = sample;
  for (size_t i = 1; i + 2 < size; i += 3) {
    size_t at = (size_t(data[i]) << 8 | data[i + 1]) % bytes.size();
    bytes[at] = char(data[i + 2]);
  }
  return bytes;
}

}  // namespace fuzzing

#endif  // QORU_EFFECTS_NN_TESTING_FUZZ_BYTES_H_

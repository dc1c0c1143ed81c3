// Fuzz target: frame headers from the host (any 28 bytes, any area size).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vpp/frame_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < qoru::kFrameHeaderSize) return 0;
  size_t area_size = qoru::kFrameAreaSize;
  if (size >= qoru::kFrameHeaderSize + 4) {
    uint32_t s;
    memcpy(&s, data + qoru::kFrameHeaderSize, 4);
    area_size = s % (2 * qoru::kFrameAreaSize);
  }
  qoru::FrameHeader h = qoru::ReadFrameHeader(data);
  qoru::FrameLayout l;
  if (!qoru::CheckFrameHeader(h, area_size, &l, nullptr)) return 0;
  // What the loop and the engine will touch must lie inside the area.
  uint64_t ch = (static_cast<uint64_t>(h.height) + 1) / 2;
  if (l.end > area_size || l.in_y != qoru::kFrameHeaderSize ||
      l.out_v + static_cast<uint64_t>(h.stride_v) * ch != l.end || h.stride_y < h.width ||
      h.stride_u < (h.width + 1) / 2 || h.stride_v < (h.width + 1) / 2) {
    abort();
  }
  return 0;
}

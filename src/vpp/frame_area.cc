/*
 * Decodes, checks and encodes the 28-byte little-endian header of the shared frame area.
 * ReadFrameHeader takes the five fields from the raw bytes, and CheckFrameHeader then checks them
 * against the area's size and turns them into the six plane offsets of a FrameLayout, so no plane
 * address is formed before that check passes. FrameHeaderText renders a header for log lines.
 */
#include "vpp/frame_area.h"

#include <cstring>

namespace qoru {
namespace {

int32_t GetLe32(const uint8_t* p) {
  // The bytes are assembled low byte first whatever the machine's byte order, and the cast back to
  // int32_t keeps negative values so that the check can refuse them.
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void PutLe32(int32_t value, uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

FrameHeader ReadFrameHeader(const uint8_t* area) {
  FrameHeader h;
  h.width = GetLe32(area + 0);
  h.height = GetLe32(area + 4);
  h.stride_y = GetLe32(area + 12);
  h.stride_u = GetLe32(area + 16);
  h.stride_v = GetLe32(area + 20);
  return h;
}

void WriteFrameHeader(const FrameHeader& header, uint8_t* area) {
  // Zeroing first leaves the reserved fields at offsets 8 and 24 as 0.
  memset(area, 0, kFrameHeaderSize);
  PutLe32(header.width, area + 0);
  PutLe32(header.height, area + 4);
  PutLe32(header.stride_y, area + 12);
  PutLe32(header.stride_u, area + 16);
  PutLe32(header.stride_v, area + 20);
}

bool CheckFrameHeader(const FrameHeader& h, size_t area_size, FrameLayout* layout,
                      std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (h.width <= 0 || h.height <= 0) return fail("width or height is not positive");
  if (h.width > kMaxFrameSide || h.height > kMaxFrameSide) return fail("frame is too large");
  // Rounds up for odd widths: width 5 gives chroma width 3.
  int32_t chroma_width = (h.width + 1) / 2;
  if (h.stride_y < h.width) return fail("stride_y is narrower than the frame");
  if (h.stride_u < chroma_width || h.stride_v < chroma_width) {
    return fail("a chroma stride is narrower than the chroma plane");
  }
  // Strides are at most 2^31 and rows at most kMaxFrameSide: every product fits 64 bits.
  uint64_t ch = (static_cast<uint64_t>(h.height) + 1) / 2;
  uint64_t y_size = static_cast<uint64_t>(h.stride_y) * static_cast<uint64_t>(h.height);
  uint64_t u_size = static_cast<uint64_t>(h.stride_u) * ch;
  uint64_t v_size = static_cast<uint64_t>(h.stride_v) * ch;
  uint64_t frame = y_size + u_size + v_size;
  // Twice the frame, because the output planes repeat the input sizes. For 640x360 with tight
  // strides: Y is 230400, ch is 180, U and V are 57600 each, so the frame is 345600 and end is 28
  // + 691200 = 691228.
  uint64_t end = kFrameHeaderSize + 2 * frame;
  if (end > area_size) return fail("the planes do not fit the frame area");
  // Fits int32_t, since height is at most kMaxFrameSide.
  layout->chroma_rows = static_cast<int32_t>(ch);
  layout->in_y = kFrameHeaderSize;
  layout->in_u = layout->in_y + y_size;
  layout->in_v = layout->in_u + u_size;
  layout->out_y = layout->in_v + v_size;
  layout->out_u = layout->out_y + y_size;
  layout->out_v = layout->out_u + u_size;
  layout->end = static_cast<size_t>(end);
  return true;
}

std::string FrameHeaderText(const FrameHeader& h) {
  return "width=" + std::to_string(h.width) + " height=" + std::to_string(h.height) +
         " stride_y=" + std::to_string(h.stride_y) + " stride_u=" + std::to_string(h.stride_u) +
         " stride_v=" + std::to_string(h.stride_v);
}

}  // namespace qoru

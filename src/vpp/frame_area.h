// The frame area shared with the host: a 28-byte header of 32-bit little-endian integers, then
// the input I420 planes back to back, then the output planes with the same strides.
//
//   0 width   4 height   8 reserved   12 stride_y   16 stride_u   20 stride_v   24 reserved
//   28: input Y (stride_y x height), U (stride_u x ch), V (stride_v x ch), ch = (height + 1) / 2
//   then output Y, U, V of the same sizes.
//
// The header comes from another process, so it is checked before any plane address is formed.
#ifndef QORU_VPP_FRAME_AREA_H_
#define QORU_VPP_FRAME_AREA_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qoru {

// The view's fixed length: a 1920x1080 frame with tight strides needs 6,220,828 bytes.
constexpr size_t kFrameAreaSize = 8294400;
constexpr size_t kFrameHeaderSize = 28;
// The largest side the effects library processes (ST_MOBILE_MAX_WIDTH and _HEIGHT, checked where
// both are seen): a header over it is refused here, with the host link's log line, rather than
// passed on to be refused without one. Larger than any camera frame (DCI 4K is 4096 wide).
constexpr int32_t kMaxFrameSide = 4096;

struct FrameHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride_y = 0;
  int32_t stride_u = 0;
  int32_t stride_v = 0;
};

// Offsets of the six planes from the start of the area, and the chroma row count.
struct FrameLayout {
  int32_t chroma_rows = 0;
  size_t in_y = 0, in_u = 0, in_v = 0;
  size_t out_y = 0, out_u = 0, out_v = 0;
  size_t end = 0;  // one past the output V plane
};

// The header at the start of `area` (kFrameHeaderSize readable bytes).
FrameHeader ReadFrameHeader(const uint8_t* area);
// Writes the header (the reserved fields become 0).
void WriteFrameHeader(const FrameHeader& header, uint8_t* area);

// True when the frame can be processed inside an area of area_size bytes: width and height
// 1..kMaxFrameSide, stride_y >= width, stride_u and stride_v >= (width + 1) / 2, and all six
// planes inside the area. Fills *layout; otherwise *why (optional) says what is wrong.
bool CheckFrameHeader(const FrameHeader& header, size_t area_size, FrameLayout* layout,
                      std::string* why);

// The whole text of a header for log lines: "width=W height=H stride_y=... stride_u=...
// stride_v=...".
std::string FrameHeaderText(const FrameHeader& header);

}  // namespace qoru

#endif  // QORU_VPP_FRAME_AREA_H_

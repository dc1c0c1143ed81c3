// PNG decoding for the effects' packages. The size in the header is checked before any pixel
// memory is allocated, so a PNG that claims a huge size costs nothing.
#ifndef QORU_EFFECTS_IO_PNG_IMAGE_H_
#define QORU_EFFECTS_IO_PNG_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace effects {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // R, G, B, A bytes, top row first, rows of width * 4 bytes
};

// Decodes a PNG held in memory to 8-bit RGBA (any colour type and depth; no alpha gives 255).
// False with the reason in *err when the bytes are no PNG, are damaged, or either side is 0 or
// larger than `max_side`.
bool DecodePng(const std::string& bytes, int max_side, RgbaImage* out, std::string* err);

// Multiplies the colour channels by alpha, as blending with GL_ONE, GL_ONE_MINUS_SRC_ALPHA and
// linear filtering without dark fringes need.
void PremultiplyAlpha(RgbaImage* image);

}  // namespace effects

#endif  // QORU_EFFECTS_IO_PNG_IMAGE_H_

/*
 * Decodes PNG bytes with libpng's simplified API in two steps: the begin call reads only the
 * header, so the sides are checked against `max_side` before the pixel buffer is sized, and the
 * finish call fills an RGBA buffer that is moved into *out only on success, so a refused picture
 * leaves *out as it was. PremultiplyAlpha then works in place on a decoded image.
 */
#include "effects/io/png_image.h"

#include <png.h>

#include <cstring>

namespace effects {

bool DecodePng(const std::string& bytes, int max_side, RgbaImage* out, std::string* err) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Reads the signature and the IHDR chunk only.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    *err = std::string("not a readable PNG: ") + image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > static_cast<unsigned>(max_side) ||
      image.height > static_cast<unsigned>(max_side)) {
    *err = "PNG of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
           " is over the limit of " + std::to_string(max_side) + " per side";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  // With PNG_FORMAT_RGBA this is width * height * 4 bytes, e.g. 16 for a 2 x 2 picture.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // Row stride 0 means rows packed tightly, top row first.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    *err = std::string("damaged PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  return true;
}

void PremultiplyAlpha(RgbaImage* image) {
  uint8_t* p = image->pixels.data();
  for (size_t i = 0, n = image->pixels.size(); i + 3 < n; i += 4) {
    unsigned a = p[i + 3];
    // Rounds to nearest: colour 255 with alpha 128 gives (32640 + 127) / 255 = 128.
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<uint8_t>((p[i + c] * a + 127) / 255);
  }
}

}  // namespace effects

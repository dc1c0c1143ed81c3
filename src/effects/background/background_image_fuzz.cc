// Background pictures are outside input. Whatever the bytes: no crash, no read out of bounds, no
// unbounded allocation, and a picture that is accepted has its declared size within the limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "effects/background/background_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  effects::RgbaImage image;
  std::string err;
  if (!effects::DecodeBackgroundImage(std::string(reinterpret_cast<const char*>(data), size),
                                      &image, &err))
    return 0;
  if (image.width < 1 || image.height < 1 || image.width > effects::kBackgroundMaxSide ||
      image.height > effects::kBackgroundMaxSide ||
      image.pixels.size() != size_t(image.width) * image.height * 4)
    abort();
  return 0;
}

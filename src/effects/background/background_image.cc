/*
 * Decodes a background picture from memory, sending the bytes to the JPEG or PNG decoder by their
 * look, each side capped.
 */
#include "effects/background/background_image.h"

#include "effects/io/jpeg_image.h"

namespace effects {

bool DecodeBackgroundImage(const std::string& bytes, RgbaImage* image, std::string* err) {
  return LooksLikeJpeg(bytes) ? DecodeJpeg(bytes, kBackgroundMaxSide, image, err)
                              : DecodePng(bytes, kBackgroundMaxSide, image, err);
}

}  // namespace effects

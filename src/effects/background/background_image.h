// Background pictures (outside input: a user drops them into vppres/backgrounds): PNG or JPEG
// decoded to RGBA (io/png_image.h, io/jpeg_image.h: a JPEG turned upright as its EXIF
// orientation says), the size read from the header and checked before anything is decoded.
#ifndef QORU_EFFECTS_BACKGROUND_IMAGE_H_
#define QORU_EFFECTS_BACKGROUND_IMAGE_H_

#include <string>

#include "effects/io/png_image.h"

namespace effects {

// Largest side of a background picture.
constexpr int kBackgroundMaxSide = 4096;

// Decodes a PNG or JPEG held in memory. False with the reason in *err when the bytes are
// neither, are damaged or cut short, or a side is over kBackgroundMaxSide.
bool DecodeBackgroundImage(const std::string& bytes, RgbaImage* image, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_BACKGROUND_IMAGE_H_

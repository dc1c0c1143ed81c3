// JPEG decoding for pictures a user hands the effects (background pictures), with libjpeg-turbo.
// The size in the header is checked before any pixel memory is allocated, a JPEG that ends before
// its end-of-image marker (a file cut short in a copy or a download) is refused rather than shown
// with its missing part grey, and the picture is turned upright as its EXIF orientation says, as
// photo viewers do: a portrait taken with a phone is stored sideways with orientation 6 or 8.
#ifndef QORU_EFFECTS_IO_JPEG_IMAGE_H_
#define QORU_EFFECTS_IO_JPEG_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "effects/io/png_image.h"

namespace effects {

// True when the bytes start as a JPEG does (the start-of-image marker).
bool LooksLikeJpeg(const std::string& bytes);

// Decodes a JPEG held in memory to 8-bit RGBA (alpha 255), upright. False with the reason in *err
// when the bytes are no JPEG, are damaged or cut short, or either side is 0 or larger than
// `max_side` (the sides as stored, read from the frame header before anything is decoded).
bool DecodeJpeg(const std::string& bytes, int max_side, RgbaImage* out, std::string* err);

// The orientation (1 to 8) an APP1 segment's payload ("Exif\0\0" and a TIFF header) gives for
// the picture; 1 (as stored) when it holds none, or one that is out of range or unreadable.
int ExifOrientation(const uint8_t* app1, size_t size);

// Turns a picture stored with EXIF orientation `orientation` upright (orientations 5 to 8 swap
// its width and height; 1 and values out of range leave it as it is).
void ApplyOrientation(int orientation, RgbaImage* image);

}  // namespace effects

#endif  // QORU_EFFECTS_IO_JPEG_IMAGE_H_

// Pictures are outside input (a user drops them into vppres/backgrounds). Two ways into the JPEG
// decoder: the bytes as a whole file, or (first byte odd) the rest as byte patches on a small
// valid JPEG with an EXIF orientation (baseline or, second bit set, progressive), so that the
// decoder's inner parts (EXIF, scans, the turn) are reached without first guessing a JPEG. The
// PNG decoder gets the whole bytes. Whatever the bytes: no crash, no read out of bounds, no
// unbounded allocation or time, and a picture that is accepted has a size within the limit.
#include <stdio.h>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/io/jpeg_image.h"
#include "effects/io/png_image.h"
#include "effects/nn/testing/fuzz_bytes.h"

namespace {

constexpr int kMaxSide = 256;

// A 48 x 32 colour ramp as JPEG, with an APP1 EXIF segment saying orientation 6.
std::string SampleJpeg(bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 48;
  c.image_height = 32;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  static const unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0,    'I', 'I', 42, 0, 8,
                                        0,   0,   0,   1,   0, 0x12, 1,   3,   0,  1, 0,
                                        0,   0,   6,   0,   0, 0,    0,   0,   0,  0};
  jpeg_write_marker(&c, JPEG_APP0 + 1, kExif, sizeof kExif);
  std::vector<unsigned char> row(48 * 3);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < 48; ++x) {
      row[x * 3] = static_cast<unsigned char>(x * 5);
      row[x * 3 + 1] = static_cast<unsigned char>(c.next_scanline * 8);
      row[x * 3 + 2] = static_cast<unsigned char>((x + c.next_scanline) * 3);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

void Check(bool ok, const effects::RgbaImage& image, const std::string& err) {
  if (!ok) {
    if (err.empty()) abort();
    return;
  }
  if (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide ||
      image.pixels.size() != size_t(image.width) * image.height * 4)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kSamples[2] = {SampleJpeg(false), SampleJpeg(true)};
  const bool progressive = size > 0 && (data[0] & 2);
  const std::string bytes = fuzzing::WholeOrPatched(data, size, kSamples[progressive]);
  effects::RgbaImage jpeg;
  std::string jpeg_err;
  Check(effects::DecodeJpeg(bytes, kMaxSide, &jpeg, &jpeg_err), jpeg, jpeg_err);
  if (!(size > 0 && (data[0] & 1))) {
    effects::RgbaImage png;
    std::string png_err;
    Check(effects::DecodePng(bytes, kMaxSide, &png, &png_err), png, png_err);
  }
  return 0;
}

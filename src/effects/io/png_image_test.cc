#include "effects/io/png_image.h"

#include <zlib.h>

#include "effects/testing/gl_context.h"

namespace effects {
namespace {

// The PNG with its IHDR width and height replaced (and the chunk's CRC made right again), as a
// hostile file would claim a huge picture.
std::string WithClaimedSize(std::string png, uint32_t w, uint32_t h) {
  // Signature (8), IHDR length (4) and type (4), then width and height, big-endian.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
  }
  uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

TEST(PngImageTest, DecodesToRgbaTopRowFirst) {
  const uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 255};
  std::string png = effectstest::EncodePng(2, 2, px);
  RgbaImage image;
  std::string err;
  ASSERT_TRUE(DecodePng(png, 4096, &image, &err)) << err;
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels, std::vector<uint8_t>(px, px + 16));
  PremultiplyAlpha(&image);
  EXPECT_EQ(image.pixels[5], 128);  // 255 * 128 / 255
  EXPECT_EQ(image.pixels[10], 0);   // alpha 0: no colour left
}

TEST(PngImageTest, RefusesHugeClaimsAndDamage) {
  const uint8_t px[16] = {};
  std::string png = effectstest::EncodePng(2, 2, px);
  RgbaImage image;
  std::string err;
  EXPECT_FALSE(DecodePng(WithClaimedSize(png, 100000, 100000), 4096, &image, &err));
  EXPECT_NE(err.find("100000x100000"), std::string::npos) << err;
  EXPECT_FALSE(DecodePng(WithClaimedSize(png, 4097, 1), 4096, &image, &err));
  EXPECT_FALSE(DecodePng(png, 1, &image, &err));
  // The claimed size is allowed but the data does not hold it.
  EXPECT_FALSE(DecodePng(WithClaimedSize(png, 4096, 4096), 4096, &image, &err));
  EXPECT_FALSE(DecodePng(png.substr(0, png.size() / 2), 4096, &image, &err));
  EXPECT_FALSE(DecodePng("", 4096, &image, &err));
  EXPECT_FALSE(DecodePng("\x89PNG\r\n\x1a\n", 4096, &image, &err));
  EXPECT_EQ(image.width, 0);
}

}  // namespace
}  // namespace effects

// The picture the host receives through every effect, against reference frames kept in
// src/vpp/testdata/: the astronaut clip of vpp-host through beautify, the Warm filter and a
// one-frame sticker (so that no animation timing enters the picture). The references were made
// by the chain of separate steps (each step drawing its own full-frame pass and reading back);
// the chain as it runs now must give the same picture within rounding.
//
// QORU_WRITE_CHAIN_REFERENCE=1 rewrites the references (only when the chain's look changes on
// purpose; look at the pictures before committing them).
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "tools/vpp_host/video_io.h"
#include "vpp/testing/engine_fixture.h"
#include "vpp/testing/log_capture.h"

namespace qoru {
namespace {

namespace fs = std::filesystem;
using vpphost::I420Image;
using vpptest::AppFolder;
using vpptest::AppParts;
using vpptest::TestEngine;

constexpr int kWidth = 640, kHeight = 360, kFrames = 8;
constexpr int kKeptFrames[] = {3, 7};
const fs::path kReferenceDir = QORU_SOURCE_DIR "/src/vpp/testdata";

// A frame's three planes one after the other as a grey picture of width x (height * 3 / 2).
std::vector<uint8_t> Packed(const I420Image& f) {
  std::vector<uint8_t> out(f.y);
  out.insert(out.end(), f.u.begin(), f.u.end());
  out.insert(out.end(), f.v.begin(), f.v.end());
  return out;
}

// libpng's description of a w x h picture in `format`.
png_image PngOf(int w, int h, png_uint_32 format) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  return image;
}

bool WriteGrey(const fs::path& path, int w, int h, const std::vector<uint8_t>& pixels) {
  png_image image = PngOf(w, h, PNG_FORMAT_GRAY);
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), w, nullptr) != 0;
}

bool ReadGrey(const fs::path& path, int w, int h, std::vector<uint8_t>* pixels) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  if (static_cast<int>(image.width) != w || static_cast<int>(image.height) != h) {
    png_image_free(&image);
    return false;
  }
  pixels->resize(static_cast<size_t>(w) * h);
  return png_image_finish_read(&image, nullptr, pixels->data(), w, nullptr) != 0;
}

// PNG bytes of a 96x96 disc, opaque magenta in the middle fading to transparent at the rim, in
// straight alpha: the blending of soft edges is part of what the chain must keep.
std::string DiscPng() {
  constexpr int kSide = 96;
  std::vector<uint8_t> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      float dx = (x + 0.5f) / (kSide / 2.0f) - 1, dy = (y + 0.5f) / (kSide / 2.0f) - 1;
      float r = std::sqrt(dx * dx + dy * dy);
      uint8_t* p = &rgba[(y * kSide + x) * 4];
      p[0] = 230, p[1] = static_cast<uint8_t>(40 + 150 * (x / float(kSide))), p[2] = 200;
      p[3] = static_cast<uint8_t>(255 * std::clamp((1.0f - r) * 3.0f, 0.0f, 1.0f));
    }
  }
  png_image image = PngOf(kSide, kSide, PNG_FORMAT_RGBA);
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  out.resize(size);
  return out;
}

TEST(EffectsChainTest, AllEffectsOnTheAstronautClipMatchTheReference) {
  ASSERT_TRUE(vpptest::EnsureDisplay());
  vpphost::RgbaImage rgba;
  std::string err;
  ASSERT_TRUE(vpphost::ReadPng(QORU_ASSET_CACHE "/astronaut.png", &rgba, &err)) << err;
  I420Image still;
  vpphost::RgbaToI420(rgba, &still);

  // The selected sticker of the test configuration ("crown.zip") is the disc.
  AppFolder app(AppParts{.stickers = false});
  fs::create_directories(app.dir_path() / "vppres/stickers");
  testsupport::WriteFile(
      app.dir_path() / "vppres/stickers/crown.zip",
      ziptest::ZipBytes(
          {{"manifest.json", R"({"format":"qoru-sticker","version":1,"name":"Disc","trigger":1,)"
                             R"("parts":[{"name":"disc","anchor":"forehead","scale":0.7,)"
                             R"("offset":[0.0,-0.2],"fps":12,"frames":["disc.png"]}]})"},
           {"disc.png", DiscPng()}}));
  vpptest::LogCapture log(app.top() / "vpp.log");
  TestEngine engine(app.dir());
  testing::internal::CaptureStdout();
  bool ok = engine.Initialize(LaunchArguments());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << printed;
  engine.SetParams(kEffectFilter, "{\"filter\":\"Warm\"}");
  for (int t : {kEffectBeautify, kEffectFilter, kEffectSticker}) engine.SetEnabled(t, true);

  const bool write = getenv("QORU_WRITE_CHAIN_REFERENCE") != nullptr;
  // Even width: the two chroma planes fill (height + 1) / 2 rows of the width.
  const int packed_h = kHeight + (kHeight + 1) / 2;
  size_t kept = 0;
  for (int i = 0; i < kFrames; ++i) {
    I420Image in, out;
    vpphost::ClipFrame(still, kWidth, kHeight, i, kFrames, &in);
    out.Resize(kWidth, kHeight);
    ASSERT_TRUE(engine.ProcessI420Frame(in.y.data(), kWidth, in.u.data(), in.chroma_width(),
                                        in.v.data(), in.chroma_width(), kWidth, kHeight,
                                        out.y.data(), out.u.data(), out.v.data()))
        << "frame " << i << "\n"
        << log.Text();
    if (kept >= std::size(kKeptFrames) || kKeptFrames[kept] != i) continue;
    fs::path file = kReferenceDir / ("chain-" + std::to_string(i) + ".png");
    ++kept;
    std::vector<uint8_t> got = Packed(out);
    ASSERT_EQ(got.size(), static_cast<size_t>(kWidth) * packed_h);
    if (write) {
      ASSERT_TRUE(WriteGrey(file, kWidth, packed_h, got)) << file;
      continue;
    }
    std::vector<uint8_t> want;
    ASSERT_TRUE(ReadGrey(file, kWidth, packed_h, &want)) << file;
    // Fewer roundings may move a few values a little; nothing may move far.
    double sum = 0;
    int worst = 0;
    for (size_t k = 0; k < got.size(); ++k) {
      int d = std::abs(got[k] - want[k]);
      sum += d;
      worst = std::max(worst, d);
    }
    EXPECT_LE(sum / got.size(), 1.0) << file;
    EXPECT_LE(worst, 6) << file;
  }
  engine.ReleaseNow();
}

}  // namespace
}  // namespace qoru

// Sticker packages are outside input. Two ways in: the bytes as a whole zip file, or (first byte
// odd) the rest as manifest.json of a package that also holds a few valid frames, so that the
// manifest's semantics are reached without first guessing a zip. Whatever the bytes: no crash,
// no unbounded allocation, and a package that is accepted keeps its limits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "effects/sticker/sticker_package.h"

namespace {

// A valid 1x1 RGBA PNG (one opaque red pixel).
const unsigned char kPixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void CheckLimits(const effects::StickerPackage& p) {
  size_t refs = 0;
  for (const auto& part : p.parts) {
    refs += part.frames.size();
    for (int f : part.frames) {
      if (f < 0 || static_cast<size_t>(f) >= p.images.size()) abort();
    }
  }
  if (p.parts.empty() || p.parts.size() > effects::kStickerMaxParts ||
      refs > effects::kStickerMaxFrames) {
    abort();
  }
  for (const auto& image : p.images) {
    if (image.width > effects::kStickerMaxFrameSide || image.height > effects::kStickerMaxFrameSide)
      abort();
  }
}

std::string g_path;

const std::string& TempPath() {
  char tmpl[] = "/tmp/sticker_fuzz.XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  g_path = tmpl;
  atexit([] { unlink(g_path.c_str()); });
  return g_path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  effects::StickerPackage package;
  std::string err;
  st_result_t rc;
  if (data[0] & 1) {
    std::string png(reinterpret_cast<const char*>(kPixelPng), sizeof kPixelPng);
    effects::ZipPackage zip(
        {{"manifest.json", std::string(reinterpret_cast<const char*>(data + 1), size - 1)},
         {"a.png", png},
         {"crown/000.png", png},
         {"bad.png", png.substr(0, 40)}});
    rc = effects::ParseStickerPackage(zip, &package, &err);
  } else {
    static const std::string& path = TempPath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    rc = effects::ReadStickerPackage(path, &package, &err);
  }
  if (rc == ST_OK) CheckLimits(package);
  return 0;
}

/*
 * Loads a filter package into a ColorLut. ReadFilterModel opens the zip under entry and size
 * limits, reads the manifest and checks its name and intensity fields, then decodes exactly one
 * table entry. That entry is either a 512x512 lookup PNG, turned into a table by
 * LutFromLookupImage, or a .cube text, turned into one by ParseCube. Either way the result is
 * 8-bit RGBA entries with red changing fastest, and *out is written only when every step succeeds.
 */
#include "effects/filter/filter_model.h"

#include <algorithm>
#include <cmath>

#include "effects/filter/cube_reader.h"
#include "effects/io/png_image.h"
#include "effects/io/zip_package.h"

namespace effects {

bool LutFromLookupImage(int width, int height, const std::vector<uint8_t>& rgba, ColorLut* out,
                        std::string* err) {
  // The buffer length is checked too, so the copy loops below never read past rgba.
  if (width != 512 || height != 512 || rgba.size() != 512u * 512 * 4) {
    *err = "a lookup image must be 512x512, not " + std::to_string(width) + "x" +
           std::to_string(height);
    return false;
  }
  out->size = 64;
  out->rgba.resize(64u * 64 * 64 * 4);
  for (int b = 0; b < 64; ++b) {
    // Blue picks the tile: b = 10 gives tile column 2 and tile row 1, so tx = 128 and ty = 64.
    int tx = (b % 8) * 64, ty = (b / 8) * 64;
    for (int g = 0; g < 64; ++g) {
      const uint8_t* row = rgba.data() + (static_cast<size_t>(ty + g) * 512 + tx) * 4;
      uint8_t* dst = out->rgba.data() + (static_cast<size_t>(b) * 64 + g) * 64 * 4;
      for (int r = 0; r < 64; ++r) {
        dst[r * 4 + 0] = row[r * 4 + 0];
        dst[r * 4 + 1] = row[r * 4 + 1];
        dst[r * 4 + 2] = row[r * 4 + 2];
        // Alpha is forced opaque, whatever the image held.
        dst[r * 4 + 3] = 255;
      }
    }
  }
  return true;
}

st_result_t ReadFilterModel(const std::string& path, ColorLut* out, std::string* err) {
  ZipPackage package;
  ZipLimits limits;
  limits.max_entries = 16;
  // The entry limit is the .cube size cap, and the total allows 4 MiB beyond it for the manifest
  // and other entries.
  limits.max_entry_bytes = kCubeMaxBytes;
  limits.max_total_bytes = kCubeMaxBytes + (4u << 20);
  st_result_t rc = package.Open(path, limits, err);
  if (rc != ST_OK) return rc;
  Json::Value manifest;
  rc = ReadManifest(package, "qoru-filter", &manifest, err);
  if (rc != ST_OK) return rc;

  ColorLut lut;
  const Json::Value& name = manifest["name"];
  // A missing name is allowed and reads as an empty string; any other non-text type is refused.
  if (!name.isNull() && !name.isString()) {
    *err = "manifest.json: \"name\" must be a text";
    return ST_E_INVALID_FILE;
  }
  lut.name = name.asString();
  const Json::Value& intensity = manifest["intensity"];
  if (!intensity.isNull()) {
    // A value outside 0..1 fails this test; a missing intensity keeps the default of 1.
    if (!intensity.isNumeric() || !(intensity.asDouble() >= 0 && intensity.asDouble() <= 1)) {
      *err = "manifest.json: \"intensity\" must be a number from 0 to 1";
      return ST_E_INVALID_FILE;
    }
    lut.intensity = static_cast<float>(intensity.asDouble());
  }
  const Json::Value& png_name = manifest["lut"];
  const Json::Value& cube_name = manifest["cube"];
  // Both missing and both given are refused, so the table comes from exactly one source.
  if (png_name.isNull() == cube_name.isNull()) {
    *err = "manifest.json: give exactly one of \"lut\" and \"cube\"";
    return ST_E_INVALID_FILE;
  }
  const Json::Value& entry_name = png_name.isNull() ? cube_name : png_name;
  if (!entry_name.isString()) {
    *err = "manifest.json: the table's entry name must be a text";
    return ST_E_INVALID_FILE;
  }
  const std::string* bytes = package.Find(entry_name.asString());
  if (!bytes) {
    *err = "no entry \"" + entry_name.asString() + "\" in the package";
    return ST_E_INVALID_FILE;
  }
  if (!png_name.isNull()) {
    RgbaImage image;
    // On either failure, the entry name is put in front of the reason that the failing call wrote.
    if (!DecodePng(*bytes, 512, &image, err) ||
        !LutFromLookupImage(image.width, image.height, image.pixels, &lut, err)) {
      *err = entry_name.asString() + ": " + *err;
      return ST_E_INVALID_FILE;
    }
  } else {
    CubeLut cube;
    if (!ParseCube(*bytes, &cube, err)) {
      *err = entry_name.asString() + ": " + *err;
      return ST_E_INVALID_FILE;
    }
    lut.size = cube.size;
    // The domain is carried over so that the dense table can map input colours onto it; the PNG
    // path keeps the default 0..1.
    std::copy(cube.domain_min, cube.domain_min + 3, lut.domain_min);
    std::copy(cube.domain_max, cube.domain_max + 3, lut.domain_max);
    size_t n = static_cast<size_t>(cube.size) * cube.size * cube.size;
    lut.rgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      for (int c = 0; c < 3; ++c) {
        // Output values are clamped to 0..1 before scaling to a byte, whatever the domain: 0.5
        // becomes lround(127.5) = 128, and 1.004 becomes 255.
        float v = std::clamp(cube.values[i * 3 + c], 0.0f, 1.0f);
        lut.rgba[i * 4 + c] = static_cast<uint8_t>(std::lround(v * 255.0f));
      }
      lut.rgba[i * 4 + 3] = 255;
    }
  }
  *out = std::move(lut);
  return ST_OK;
}

}  // namespace effects

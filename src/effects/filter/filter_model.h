// Reader of filter model files: a zip with manifest.json
//   {"format":"qoru-filter","version":1,"name":"Warm","lut":"lookup.png"}   (512x512, 8x8 tiles)
//   {"format":"qoru-filter","version":1,"name":"Film","cube":"film.cube"}   (.cube text)
// and an optional "intensity" from 0 to 1 (the mix with the original picture, default 1).
#ifndef QORU_EFFECTS_FILTER_MODEL_H_
#define QORU_EFFECTS_FILTER_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "effects/st_mobile.h"

namespace effects {

struct ColorLut {
  std::string name;
  int size = 0;  // entries per side
  // size^3 RGBA entries, (r, g, b) at index r + size * (g + size * b): the layout of a 3-D
  // texture of size x size x size whose depth is blue.
  std::vector<uint8_t> rgba;
  float domain_min[3] = {0, 0, 0};  // input colours are mapped from this range onto the table
  float domain_max[3] = {1, 1, 1};
  float intensity = 1;
  // The look as the GPU reads it (lut_pass.h, DenseLutTable), made where the style is set so that
  // the drawing thread only uploads it; empty until then.
  std::vector<uint8_t> dense;
};

// ST_OK, ST_E_FILE_NOT_FOUND, or ST_E_INVALID_FILE with the reason in *err.
st_result_t ReadFilterModel(const std::string& path, ColorLut* out, std::string* err);

// The table of a 512x512 lookup image (RGBA, top row first): blue picks the 64x64 tile (row by
// row, 8 per row), red is the column and green the row within it.
bool LutFromLookupImage(int width, int height, const std::vector<uint8_t>& rgba, ColorLut* out,
                        std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_FILTER_MODEL_H_

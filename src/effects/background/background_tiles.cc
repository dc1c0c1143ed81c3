/*
 * Turns the per-tile matte classes into draw geometry and a flatness mask. MakeTileRuns merges
 * neighbouring tiles of one kind along each row into a single run and appends two triangles per
 * run to the back or edge list; person runs add no geometry and only set any_person.
 * FlatBackground marks each tile whose 3x3 neighbourhood holds nothing but background.
 */
#include "effects/background/background_tiles.h"

#include <algorithm>

namespace effects {

void MakeTileRuns(const std::vector<MatteKind>& tiles, int width, int height, TileRuns* runs) {
  constexpr int kTile = kBackgroundTile;
  // Ceiling division keeps a partial last tile: width 100 gives 4 columns, the last covering
  // pixels 96..99.
  int cols = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
  runs->back.clear();
  runs->edge.clear();
  runs->any_person = false;
  for (int ty = 0; ty < rows; ++ty) {
    // The min clamps a partial last tile to the picture edge: height 100, ty 3 gives y1 = 128 /
    // 100, clamped to 1.
    float y0 = float(ty * kTile) / height, y1 = std::min(1.0f, float((ty + 1) * kTile) / height);
    for (int tx = 0; tx < cols;) {
      MatteKind kind = tiles[size_t(ty) * cols + tx];
      int end = tx + 1;
      while (end < cols && tiles[size_t(ty) * cols + end] == kind) ++end;
      float x0 = float(tx * kTile) / width, x1 = std::min(1.0f, float(end * kTile) / width);
      tx = end;
      if (kind == kMattePerson) {
        runs->any_person = true;
        continue;
      }
      std::vector<float>& v = kind == kMatteEdge ? runs->edge : runs->back;
      // Triangles (x0,y0)(x1,y0)(x0,y1) and (x1,y0)(x1,y1)(x0,y1) cover the run's rectangle.
      v.insert(v.end(), {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1});
    }
  }
}

std::vector<uint8_t> FlatBackground(const std::vector<MatteKind>& tiles, int cols, int rows) {
  std::vector<uint8_t> flat(tiles.size(), 0);
  auto back = [&](int x, int y) {
    return x < 0 || y < 0 || x >= cols || y >= rows ||
           tiles[size_t(y) * cols + x] == kMatteBackground;
  };
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < cols; ++tx) {
      bool all = true;
      for (int dy = -1; dy <= 1 && all; ++dy)
        for (int dx = -1; dx <= 1 && all; ++dx) all = back(tx + dx, ty + dy);
      flat[size_t(ty) * cols + tx] = all;
    }
  }
  return flat;
}

}  // namespace effects

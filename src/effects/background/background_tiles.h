// The background step's tile logic: the frame is cut into tiles of kBackgroundTile pixels, each
// classed by the matte (ClassifyTiles, person_matte.h). Tiles all person are the driver's copy of
// the frame, tiles all background the background alone, and only the tiles along the outline
// mix the two: on a software rasteriser, where a pass costs what its pixels read, that is most of
// the saving.
#ifndef QORU_EFFECTS_BACKGROUND_TILES_H_
#define QORU_EFFECTS_BACKGROUND_TILES_H_

#include <cstdint>
#include <vector>

#include "effects/vision/person_matte.h"

namespace effects {

constexpr int kBackgroundTile = 32;  // frame pixels a side

// The tiles by kind as runs along each row, two triangles a run (x, y in picture fractions).
struct TileRuns {
  std::vector<float> back, edge;
  bool any_person = false;
};
// `tiles`: ClassifyTiles' answer for a width x height frame and kBackgroundTile.
void MakeTileRuns(const std::vector<MatteKind>& tiles, int width, int height, TileRuns* runs);

// Per tile (cols x rows, row by row), 1 where the tile and its eight neighbours are all
// background (outside the frame counts as background): after a strong blur nothing there is left
// to sharpen.
std::vector<uint8_t> FlatBackground(const std::vector<MatteKind>& tiles, int cols, int rows);

}  // namespace effects

#endif  // QORU_EFFECTS_BACKGROUND_TILES_H_

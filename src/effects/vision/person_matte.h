// The person's outline at the frame's own resolution, from a mask at the network's. A guided
// filter (He, Sun and Tang) with the frame's brightness as the guide, computed on the CPU at the
// mask's resolution: each mask texel gets a line, alpha = a * Y + b, that the GPU evaluates at
// every pixel with that pixel's brightness Y (a and b interpolated bilinearly). Where the mask
// changes, the outline so follows the frame's edges (hair, shoulders); elsewhere a is near 0 and
// alpha is the mask.
//
// Each texel is also classed by what its line can give over every brightness: all person, all
// background, or an edge. The effect draws only the edge tiles with the full mix; the others
// are a copy of the frame or the background alone.
#ifndef QORU_EFFECTS_VISION_PERSON_MATTE_H_
#define QORU_EFFECTS_VISION_PERSON_MATTE_H_

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

namespace effects {

// The person's weight is smoothstep(kMatteLow, kMatteHigh, a * Y + b): a line at or below
// kMatteLow is background, at or above kMatteHigh the person.
constexpr float kMatteLow = 0.2f;
constexpr float kMatteHigh = 0.8f;

enum MatteKind : uint8_t { kMatteBackground = 0, kMattePerson = 1, kMatteEdge = 2 };

struct Matte {
  cv::Mat coefficients;  // CV_32FC4 at the mask's size: a, b, 0, 1
  cv::Mat kinds;         // CV_8U at the mask's size: MatteKind
  // For a strong blur: BackgroundEighth of the frame of width x height, or empty; and that
  // picture blurred (BlurEighth) for the blur of eighth_sigma.
  cv::Mat eighth, eighth_blurred;
  float eighth_sigma = 0;
  int width = 0, height = 0;
};

// The filter's working pictures, kept from one matte to the next: fresh ones of this size come
// from the system each time as new pages, which cost more than the filter itself.
struct MatteScratch {
  cv::Mat stats, means, lines, mean_lines;
  cv::Mat weighted;  // BackgroundEighth's
  cv::Mat blur;      // BlurEighth's
  std::vector<float> rows;
};

// `mask`: the person probability (CV_8U, 255 = person); `guide`: the frame's Y plane (BT.601
// limited range) at the same size. Both must be non-empty and of one size. The matte's pictures
// are reused when they have the size.
void ComputeMatte(const cv::Mat& mask, const cv::Mat& guide, Matte* matte,
                  MatteScratch* scratch = nullptr);

// The size of a strong blur's picture for a frame of width x height: an eighth, as the GPU
// halves a quarter, ceil(ceil(width / 4) / 2).
inline cv::Size EighthSize(int width, int height) {
  return {std::max(1, ((width + 3) / 4 + 1) / 2), std::max(1, ((height + 3) / 4 + 1) / 2)};
}

// The background of a strong blur, before the blur, from the picture the network saw (`rgb`,
// CV_8UC3 R, G, B at the matte's size): each texel's colour weighted by how much background it
// is (1 - the person's weight at the texel's own brightness), the weight in alpha, then averaged
// down to EighthSize(width, height). CV_8UC4, the colours premultiplied by the weight. Drawn on
// the GPU from the whole frame, the same picture took a pass of 20 texture reads a pixel.
void BackgroundEighth(const Matte& matte, const cv::Mat& rgb, int width, int height, cv::Mat* out,
                      MatteScratch* scratch = nullptr);

// The strong blur itself, at the eighth's resolution, where the GPU would run two rounds of four
// passes on it: a Gaussian of sigma / 8 texels (sigma in frame pixels) over the weighted colours
// and the weight, edges repeated, then the colours divided by the weight. CV_8UC4: the
// background's own colour, the weight in alpha (the GPU blur's output).
void BlurEighth(const cv::Mat& eighth, float sigma, cv::Mat* out, MatteScratch* scratch = nullptr);

// A frame of width x height cut into tiles of `tile` pixels (the last row and column may be
// smaller), classed from the matte: a tile is person (or background) only when every texel its
// pixels interpolate from is. Row-major, ceil(width / tile) x ceil(height / tile). An empty
// matte (no mask yet) makes every tile background.
std::vector<MatteKind> ClassifyTiles(const cv::Mat& kinds, int width, int height, int tile);

}  // namespace effects

#endif  // QORU_EFFECTS_VISION_PERSON_MATTE_H_

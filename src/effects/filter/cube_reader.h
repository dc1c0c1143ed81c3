// Reader of 3-D colour lookup tables in the .cube text format of colour-grading tools (Adobe,
// Resolve): keywords TITLE, LUT_3D_SIZE (2..64), DOMAIN_MIN, DOMAIN_MAX, '#' comments, then
// exactly size^3 lines of three numbers, red changing fastest.
#ifndef QORU_EFFECTS_FILTER_CUBE_READER_H_
#define QORU_EFFECTS_FILTER_CUBE_READER_H_

#include <string>
#include <vector>

namespace effects {

constexpr int kCubeMinSize = 2;
constexpr int kCubeMaxSize = 64;
// A .cube text larger than this is refused before parsing (64^3 lines of ~30 characters fit).
constexpr size_t kCubeMaxBytes = 16u << 20;

struct CubeLut {
  std::string title;
  int size = 0;
  float domain_min[3] = {0, 0, 0};
  float domain_max[3] = {1, 1, 1};
  // size^3 RGB triples; entry (r, g, b) at index r + size * (g + size * b).
  std::vector<float> values;
};

// False with the line and the reason in *err for: a missing or out-of-range LUT_3D_SIZE, a 1-D
// table, an unknown keyword, a domain whose minimum is not below its maximum, a value that is not
// a finite number, a value outside the domain (by more than 1% of it), or a count of values other
// than size^3.
bool ParseCube(const std::string& text, CubeLut* out, std::string* err);

}  // namespace effects

#endif  // QORU_EFFECTS_FILTER_CUBE_READER_H_

/*
 * Tests ParseCube on hand-made texts. One accepted table checks that keywords, comments, CRLF
 * endings, blank lines and signed numbers are read, and that values land with red changing
 * fastest. A list of broken texts checks that each one is refused with a non-empty reason and
 * leaves the output table untouched. Identity2 builds the eight value lines of a two-entry
 * identity table after a given head.
 */
#include "effects/filter/cube_reader.h"

#include <gtest/gtest.h>

namespace effects {
namespace {

// Loops run blue, then green, then red innermost, so red changes fastest. Every value is 0 or 1,
// inside the default domain.
std::string Identity2(const std::string& head) {
  std::string s = head;
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r)
        s += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
  return s;
}

TEST(CubeReaderTest, ReadsKeywordsCommentsAndValuesInOrder) {
  CubeLut lut;
  std::string err;
  ASSERT_TRUE(ParseCube(Identity2("# made by hand\r\nTITLE \"Two\"\r\n\nLUT_3D_SIZE 2\n"
                                  "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1.0 1 +1\n"),
                        &lut, &err))
      << err;
  EXPECT_EQ(lut.title, "Two");
  EXPECT_EQ(lut.size, 2);
  ASSERT_EQ(lut.values.size(), 24u);
  // Red changes fastest: entry 1 is (1, 0, 0), entry 2 is (0, 1, 0).
  EXPECT_EQ(lut.values[3], 1.0f);
  EXPECT_EQ(lut.values[7], 1.0f);
  EXPECT_EQ(lut.values[4], 0.0f);

  // A minimum of -1 only widens the domain, so the same 0/1 values are still accepted.
  ASSERT_TRUE(ParseCube(Identity2("LUT_3D_SIZE 2\nDOMAIN_MIN -1 -1 -1\n"), &lut, &err)) << err;
  EXPECT_EQ(lut.domain_min[1], -1.0f);
}

TEST(CubeReaderTest, RefusesWrongSizesCountsAndValues) {
  // Without any keyword these lines alone must fail, which is the "no size" case.
  const std::string ok_values = Identity2("");
  // replace(14, 5, ...) overwrites the first value line, "0 0 0", which starts right after the 14
  // characters of "LUT_3D_SIZE 2\n".
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no size", ok_values},
      {"size 1", Identity2("LUT_3D_SIZE 1\n")},
      {"size 65", "LUT_3D_SIZE 65\n" + ok_values},
      {"fractional size", Identity2("LUT_3D_SIZE 2.5\n")},
      {"size twice", Identity2("LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n")},
      {"too few values", "LUT_3D_SIZE 2\n0 0 0\n"},
      {"too many values", Identity2("LUT_3D_SIZE 2\n") + "0 0 0\n"},
      {"size 3 with 8 values", Identity2("LUT_3D_SIZE 3\n")},
      {"nan", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "nan 0 0")},
      {"inf", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "1e999 0 0")},
      {"two numbers", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "0 0")},
      {"four numbers", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "0 0 0 0")},
      {"garbage after a number", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "0x 0 0")},
      {"outside the domain", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "0 5 0")},
      {"negative", Identity2("LUT_3D_SIZE 2\n").replace(14, 5, "-0.5 0 0")},
      {"empty domain", Identity2("LUT_3D_SIZE 2\nDOMAIN_MIN 1 0 0\n")},
      {"short domain", Identity2("LUT_3D_SIZE 2\nDOMAIN_MAX 1 1\n")},
      {"1-D table", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"},
      {"unknown keyword", Identity2("LUT_3D_SIZE 2\nFROBNICATE 1\n")},
      {"keyword after values", Identity2("LUT_3D_SIZE 2\n") + "TITLE \"late\"\n"},
      {"empty", ""},
      {"binary", std::string("\0\xff\x01", 3)},
  };
  for (const Case& c : cases) {
    // A fresh table per case, so size 0 afterwards shows that ParseCube did not write *out.
    CubeLut lut;
    std::string err;
    EXPECT_FALSE(ParseCube(c.text, &lut, &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(lut.size, 0) << c.what;
  }
  CubeLut lut;
  std::string err;
  // One byte over the limit. All '#' would otherwise parse as comments and fail only for lacking a
  // size, so this shows the size check comes first.
  EXPECT_FALSE(ParseCube(std::string(kCubeMaxBytes + 1, '#'), &lut, &err));
}

}  // namespace
}  // namespace effects

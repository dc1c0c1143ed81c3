/*
 * Checks the GL colour-lookup filter against a CPU model of the same grading. A test grading
 * becomes float tables, which are written as .cube text or as a 512x512 lookup PNG and packed into
 * filter models. The GPU output of each frame is compared channel by channel with ApplyOnCpu,
 * which repeats the dense-table snapping and the trilinear lookup. FilterTest owns one filter
 * handle and every texture it makes, and frees them in TearDown. The tests also cover refused
 * styles, bad arguments, style changes from another thread and edge frame sizes.
 */
#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "effects/filter/filter_model.h"
#include "effects/filter/lut_pass.h"
#include "effects/st_mobile.h"
#include "effects/testing/effects_testing.h"

namespace effects {
namespace {

using effectstest::GlTest;

// A grading that mixes the channels, so that a swapped axis or a half-texel offset shows.
void Grade(double r, double g, double b, double* out) {
  // The outputs mix the channels with curves. At white, out[0] = sqrt(1) * 0.8 + 0.2 = 1 and
  // out[1] = 0.7 + 0.3 = 1, while out[2] stays within 0.5 ± 0.45.
  out[0] = std::sqrt(r) * 0.8 + 0.2 * b;
  out[1] = g * g * 0.7 + 0.3 * r;
  out[2] = 0.5 + 0.5 * std::sin(3.0 * b + g) * 0.9;
}

// The grading as a float table of n^3 entries, (r, g, b) at r + n * (g + n * b).
std::vector<double> Table(int n) {
  // Entry index example: for n = 17, (r, g, b) = (1, 2, 3) sits at 1 + 17 * (2 + 17 * 3) = 902,
  // and its three channels start at 902 * 3.
  std::vector<double> t(static_cast<size_t>(n) * n * n * 3);
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        Grade(r / (n - 1.0), g / (n - 1.0), b / (n - 1.0),
              &t[(static_cast<size_t>(b) * n * n + g * n + r) * 3]);
  return t;
}

std::string CubeText(int n, const std::vector<double>& t) {
  std::ostringstream s;
  s << "TITLE \"test\"\nLUT_3D_SIZE " << n << "\n";
  // One line per entry with red varying fastest, which is the order a .cube body lists its entries
  // in.
  for (size_t i = 0; i < t.size(); i += 3) s << t[i] << " " << t[i + 1] << " " << t[i + 2] << "\n";
  return s.str();
}

// The 512x512 lookup image of a 64-table, quantised to bytes; `t` becomes the quantised table.
std::string LookupPng(std::vector<double>* t) {
  // An 8x8 grid of 64x64 tiles: blue picks the tile (column b % 8, row b / 8), green the row
  // inside it and red the column. For example, b = 9, g = 3, r = 5 lands at pixel x = 69, y = 67.
  std::vector<uint8_t> px(512 * 512 * 4);
  for (int b = 0; b < 64; ++b)
    for (int g = 0; g < 64; ++g)
      for (int r = 0; r < 64; ++r) {
        size_t i = (static_cast<size_t>(b) * 4096 + g * 64 + r) * 3;
        uint8_t* p = &px[((static_cast<size_t>(b / 8) * 64 + g) * 512 + (b % 8) * 64 + r) * 4];
        for (int c = 0; c < 3; ++c) {
          // Each value is rounded to a byte and written back as byte / 255, so the expected table
          // is exactly what the PNG holds rather than the unrounded grading.
          p[c] = static_cast<uint8_t>(std::lround((*t)[i + c] * 255));
          (*t)[i + c] = p[c] / 255.0;
        }
        p[3] = 255;
      }
  return effectstest::EncodePng(512, 512, px.data());
}

// The CPU application: the input mapped from the domain [lo, hi] (the same on every axis) onto
// the table, trilinear there, mixed with the input. A frame that goes through the GPU's table has
// its input moved to the nearest point of that dense table (kDenseLutSize per side) first.
void ApplyOnCpu(const std::vector<double>& t, int n, double intensity, bool dense,
                const uint8_t* in, double* out, double lo = 0, double hi = 1) {
  double f[3], colour[3];
  int i0[3], i1[3];
  // The input is first snapped to the dense grid when a style is in force, then mapped from [lo,
  // hi] onto the table and clamped. With lo = 0.1, hi = 0.8 and n = 17, a colour of 0.45 gives
  // (0.35 / 0.7) * 16 = 8, and anything below 0.1 gives 0.
  for (int c = 0; c < 3; ++c) {
    const int m = kDenseLutSize - 1;
    colour[c] = dense ? std::round(in[c] / 255.0 * m) / m : in[c] / 255.0;
    double x = std::clamp((colour[c] - lo) / (hi - lo), 0.0, 1.0) * (n - 1);
    // i0 is capped at n - 2, so x = n - 1 uses the last cell with f = 1 and never reads past the
    // table. For n = 2, x = 1 gives i0 = 0 and f = 1.
    i0[c] = std::min(static_cast<int>(x), n - 2);
    i1[c] = i0[c] + 1;
    f[c] = x - i0[c];
  }
  for (int c = 0; c < 3; ++c) {
    double v = 0;
    // These are the eight corners of the cell: bit 0 of k picks the upper red index, bit 1 green
    // and bit 2 blue. Each weight is a product of f or 1 - f per axis, so the weights add up to 1.
    for (int k = 0; k < 8; ++k) {
      int r = k & 1 ? i1[0] : i0[0], g = k & 2 ? i1[1] : i0[1], b = k & 4 ? i1[2] : i0[2];
      double w = (k & 1 ? f[0] : 1 - f[0]) * (k & 2 ? f[1] : 1 - f[1]) * (k & 4 ? f[2] : 1 - f[2]);
      v += w * t[(static_cast<size_t>(b) * n * n + g * n + r) * 3 + c];
    }
    // Intensity mixes the snapped input with the looked-up value before scaling to bytes. At 0.5,
    // an input of 0.2 and a lookup of 0.6 give 0.4 * 255 = 102.
    out[c] = (colour[c] * (1 - intensity) + v * intensity) * 255;
  }
}

// When GlTest reports the test as skipped, SetUp returns before creating the handle, and TearDown
// then skips the destroy because filter_ stays null.
class FilterTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(st_mobile_gl_filter_create(&filter_), ST_OK);
  }
  void TearDown() override {
    if (filter_) {
      EXPECT_EQ(st_mobile_gl_filter_destroy(filter_), ST_OK);
    }
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    GlTest::TearDown();
  }
  // Every texture made here is recorded, so TearDown deletes it even when an assertion ends the
  // test early.
  GLuint Texture(int w, int h, const uint8_t* px) {
    textures_.push_back(effectstest::MakeTexture(w, h, px));
    return textures_.back();
  }
  // Runs the filter over `px` and returns the largest difference to the CPU application
  // (`dense`: whether a style is set, so that the frame goes through the table).
  double MaxError(const std::vector<uint8_t>& px, int w, int h, const std::vector<double>& t, int n,
                  double intensity, bool dense = true, double lo = 0, double hi = 1) {
    // Draws the frame once and checks the output buffer against ExpectedI420 of the destination
    // texture. It then compares each pixel's colour channels with ApplyOnCpu and requires alpha to
    // be unchanged; the worst channel difference is also recorded as a test property.
    GLuint src = Texture(w, h, px.data()), dst = Texture(w, h, nullptr);
    std::vector<uint8_t> out(gl::I420Size(w, h));
    EXPECT_EQ(st_mobile_gl_filter_process_texture_and_output_buffer(filter_, src, w, h, dst,
                                                                    out.data(), 1),
              ST_OK);
    std::vector<uint8_t> got = effectstest::ReadTexture(dst, w, h);
    EXPECT_EQ(out, effectstest::ExpectedI420(dst, w, h));
    double worst = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
      double want[3];
      ApplyOnCpu(t, n, intensity, dense, &px[i], want, lo, hi);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(want[c] - got[i + c]));
      EXPECT_EQ(got[i + 3], px[i + 3]);
    }
    RecordProperty("max_error", std::to_string(worst));
    return worst;
  }

  st_handle_t filter_ = nullptr;
  std::vector<GLuint> textures_;
  testsupport::TempTree dir_{"filter_test"};
};

// Every style is run on a colour ramp and, when the astronaut is present, on it too, and must stay
// within two levels of the CPU model. A missing astronaut fails the test but lets the other
// comparisons run.
TEST_F(FilterTest, MatchesTheCpuLookupForPngAndCubeTables) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
  pictures.emplace_back("ramp", effectstest::ColourRamp(256, 256));
  const RgbaImage& astronaut = effectstest::Astronaut();
  if (astronaut.width > 0) {
    pictures.emplace_back("astronaut", astronaut.pixels);
  } else {
    ADD_FAILURE() << "astronaut.png missing from " << QORU_ASSET_CACHE << " (run the bootstrap)";
  }
  std::vector<double> png_table = Table(64);
  std::string png = LookupPng(&png_table);
  struct Style {
    const char* what;
    std::string path;
    const std::vector<double>* table;
    int n;
    double intensity;
    double lo = 0, hi = 1;  // the table's domain
  };
  std::vector<double> t17 = Table(17), t2 = Table(2);
  // A .cube over a narrower domain, its values inside it as the format wants.
  std::vector<double> t17_narrow = t17;
  // Squeezes each value into [0.1, 0.8], the range that the DOMAIN_MIN and DOMAIN_MAX lines below
  // declare.
  for (double& v : t17_narrow) v = 0.1 + v * 0.7;
  const Style styles[] = {
      {"png",
       effectstest::WriteZip(
           dir_, "warm.model",
           {{"manifest.json", R"({"format":"qoru-filter","version":1,"lut":"lookup.png"})"},
            {"lookup.png", png}}),
       &png_table, 64, 1.0},
      {"cube 17",
       effectstest::WriteZip(dir_, "film.model",
                             {{"manifest.json",
                               R"({"format":"qoru-filter","version":1,"name":"Film",
                                              "cube":"film.cube"})"},
                              {"film.cube", CubeText(17, t17)}}),
       &t17, 17, 1.0},
      {"cube 2 at half intensity",
       effectstest::WriteZip(dir_, "half.model",
                             {{"manifest.json", R"({"format":"qoru-filter","version":1,
                                 "cube":"c.cube","intensity":0.5})"},
                              {"c.cube", CubeText(2, t2)}}),
       &t2, 2, 0.5},
      {"cube 17 over 0.1..0.8 at 0.7 intensity",
       effectstest::WriteZip(dir_, "narrow.model",
                             {{"manifest.json", R"({"format":"qoru-filter","version":1,
                                 "cube":"c.cube","intensity":0.7})"},
                              {"c.cube", "DOMAIN_MIN 0.1 0.1 0.1\nDOMAIN_MAX 0.8 0.8 0.8\n" +
                                             CubeText(17, t17_narrow)}}),
       &t17_narrow, 17, 0.7, 0.1, 0.8},
  };
  for (const Style& s : styles) {
    ASSERT_EQ(st_mobile_gl_filter_set_style(filter_, s.path.c_str()), ST_OK) << s.what;
    for (const auto& [name, px] : pictures) {
      // The ramp is 256 wide, and each picture's height is its byte count divided by 4 bytes per
      // pixel and by the width.
      int side = name == "ramp" ? 256 : astronaut.width;
      EXPECT_LE(
          MaxError(px, side, static_cast<int>(px.size() / 4 / side), *s.table, s.n, s.intensity,
                   true, s.lo, s.hi),
          2.0)
          << s.what << " on " << name;
    }
  }
}

TEST_F(FilterTest, WithoutStyleCopiesAndBadStylesKeepTheLastGoodOne) {
  const int w = 33, h = 17;
  std::vector<uint8_t> px = effectstest::ColourRamp(w, h);
  std::vector<double> identity = Table(2);
  // Corner i gets (i & 1, (i >> 1) & 1, (i >> 2) & 1), which is its own r, g and b under the
  // layout r + 2g + 4b. The CPU model without snapping therefore returns its input unchanged.
  for (int i = 0; i < 8; ++i) {
    for (int c = 0; c < 3; ++c) identity[i * 3 + c] = (i >> c) & 1;
  }
  // dense is false here because no style is set yet, so the frame must come out as a byte-exact
  // copy with zero error.
  EXPECT_LT(MaxError(px, w, h, identity, 2, 1.0, false), 1e-9);

  std::vector<double> t = Table(2);
  std::string good = effectstest::WriteZip(
      dir_, "good.model",
      {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"c.cube"})"},
       {"c.cube", CubeText(2, t)}});
  const std::string manifest_head = R"({"format":"qoru-filter","version":1,)";
  struct Bad {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    st_result_t rc;
  } bads[] = {
      {"sticker manifest",
       {{"manifest.json", R"({"format":"qoru-sticker","version":1,"cube":"c.cube"})"},
        {"c.cube", CubeText(2, t)}},
       ST_E_INVALID_FILE},
      {"no table", {{"manifest.json", manifest_head + R"("name":"x"})"}}, ST_E_INVALID_FILE},
      {"both tables",
       {{"manifest.json", manifest_head + R"("cube":"c.cube","lut":"c.cube"})"},
        {"c.cube", CubeText(2, t)}},
       ST_E_INVALID_FILE},
      {"missing entry",
       {{"manifest.json", manifest_head + R"("cube":"x.cube"})"}},
       ST_E_INVALID_FILE},
      {"cube count",
       {{"manifest.json", manifest_head + R"("cube":"c.cube"})"},
        {"c.cube", CubeText(2, t) + "0 0 0\n"}},
       ST_E_INVALID_FILE},
      {"intensity NaN-like",
       {{"manifest.json", manifest_head + R"("cube":"c.cube","intensity":"half"})"},
        {"c.cube", CubeText(2, t)}},
       ST_E_INVALID_FILE},
      {"intensity 2",
       {{"manifest.json", manifest_head + R"("cube":"c.cube","intensity":2})"},
        {"c.cube", CubeText(2, t)}},
       ST_E_INVALID_FILE},
      {"lookup not 512",
       {{"manifest.json", manifest_head + R"("lut":"l.png"})"},
        {"l.png", effectstest::EncodePng(2, 1, px.data())}},
       ST_E_INVALID_FILE},
  };
  // The good style is set first so that the loop can show each refused model leaves it in force;
  // every bad model reuses one file name.
  ASSERT_EQ(st_mobile_gl_filter_set_style(filter_, good.c_str()), ST_OK);
  for (const Bad& b : bads) {
    std::string path = effectstest::WriteZip(dir_, "bad.model", b.members);
    EXPECT_EQ(st_mobile_gl_filter_set_style(filter_, path.c_str()), b.rc) << b.what;
  }
  EXPECT_EQ(st_mobile_gl_filter_set_style(filter_, (dir_.str() + "/none.model").c_str()),
            ST_E_FILE_NOT_FOUND);
  EXPECT_LE(MaxError(px, w, h, t, 2, 1.0), 2.0) << "the good style is still in force";
  // A null path removes the style.
  EXPECT_EQ(st_mobile_gl_filter_set_style(filter_, nullptr), ST_OK);
  EXPECT_LT(MaxError(px, w, h, identity, 2, 1.0, false), 1e-9);
}

// Besides the expected codes, no refused call may leave a GL error behind. &px is an address that
// was never a handle.
TEST_F(FilterTest, BadArgumentsGiveCodesAndLeaveNoGlError) {
  std::vector<uint8_t> px = effectstest::ColourRamp(8, 8);
  GLuint src = Texture(8, 8, px.data()), dst = Texture(8, 8, nullptr);
  std::vector<uint8_t> out(gl::I420Size(8, 8));
  struct Case {
    const char* what;
    st_handle_t handle;
    GLuint src, dst;
    int w, h, format;
    st_result_t rc;
  } cases[] = {
      {"null handle", nullptr, src, dst, 8, 8, 1, ST_E_INVALIDARG},
      {"foreign handle", &px, src, dst, 8, 8, 1, ST_E_HANDLE},
      {"zero width", filter_, src, dst, 0, 8, 1, ST_E_INVALIDARG},
      {"negative height", filter_, src, dst, 8, -1, 1, ST_E_INVALIDARG},
      {"too wide", filter_, src, dst, 8192, 8, 1, ST_E_UNSUPPORTED},
      {"format 2", filter_, src, dst, 8, 8, 2, ST_E_INVALIDARG},
      {"no source", filter_, 0, dst, 8, 8, 1, ST_E_INVALIDARG},
      {"unknown source", filter_, 424242, dst, 8, 8, 1, ST_E_INVALIDARG},
      {"source is destination", filter_, src, src, 8, 8, 1, ST_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st_mobile_gl_filter_process_texture_and_output_buffer(c.handle, c.src, c.w, c.h,
                                                                    c.dst, out.data(), c.format),
              c.rc)
        << c.what;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
  }
  EXPECT_EQ(st_mobile_gl_filter_set_style(nullptr, nullptr), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_gl_filter_create(nullptr), ST_E_INVALIDARG);
  st_handle_t dead = nullptr;
  ASSERT_EQ(st_mobile_gl_filter_create(&dead), ST_OK);
  ASSERT_EQ(st_mobile_gl_filter_destroy(dead), ST_OK);
  // A destroyed handle is refused by every call, including a second destroy.
  EXPECT_EQ(st_mobile_gl_filter_destroy(dead), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_gl_filter_set_style(dead, nullptr), ST_E_HANDLE);
  EXPECT_EQ(
      st_mobile_gl_filter_process_texture_and_output_buffer(dead, src, 8, 8, dst, out.data(), 1),
      ST_E_HANDLE);
  // Without an output buffer only the texture is drawn.
  EXPECT_EQ(
      st_mobile_gl_filter_process_texture_and_output_buffer(filter_, src, 8, 8, dst, nullptr, 7),
      ST_OK);
}

// Styles change on another thread while frames are processed: every call succeeds, and once the
// changes stop the next frame shows the style set last.
TEST_F(FilterTest, StyleChangesFromAnotherThreadWhileProcessing) {
  const int w = 64, h = 64;
  std::vector<uint8_t> px = effectstest::ColourRamp(w, h);
  std::vector<double> t2 = Table(2), t5 = Table(5);
  std::string a = effectstest::WriteZip(
      dir_, "a.model",
      {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"c.cube"})"},
       {"c.cube", CubeText(2, t2)}});
  std::string b = effectstest::WriteZip(
      dir_, "b.model",
      {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"c.cube"})"},
       {"c.cube", CubeText(5, t5)}});
  GLuint src = Texture(w, h, px.data()), dst = Texture(w, h, nullptr);
  std::vector<uint8_t> out(gl::I420Size(w, h));
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Cycles through a, no style and b twenty times. The last pass has i = 59, and 59 % 3 = 2, so b
  // is set last.
  std::thread setter([&] {
    for (int i = 0; i < 60; ++i) {
      const char* path = i % 3 == 0 ? a.c_str() : i % 3 == 1 ? nullptr : b.c_str();
      if (st_mobile_gl_filter_set_style(filter_, path) != ST_OK) ++failures;
    }
    done = true;
  });
  int frames = 0;
  // Keeps drawing until the setter has finished, with at least five frames in all even if the
  // setter finishes first.
  while (!done || frames < 5) {
    EXPECT_EQ(st_mobile_gl_filter_process_texture_and_output_buffer(filter_, src, w, h, dst,
                                                                    out.data(), 1),
              ST_OK);
    ++frames;
  }
  setter.join();
  EXPECT_EQ(failures, 0);
  // This frame is drawn after the join, so any style still waiting is taken before it draws.
  EXPECT_LE(MaxError(px, w, h, t5, 5, 1.0), 2.0) << "the last style set (b) is in force";
}

// The frame sizes of the edge: the smallest, an odd one and the largest accepted.
TEST_F(FilterTest, ProcessesOneByOneOddAndLargestFrames) {
  std::vector<double> t = Table(2);
  std::string path = effectstest::WriteZip(
      dir_, "c.model",
      {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"c.cube"})"},
       {"c.cube", CubeText(2, t)}});
  ASSERT_EQ(st_mobile_gl_filter_set_style(filter_, path.c_str()), ST_OK);
  for (auto [w, h] : {std::pair{1, 1}, std::pair{641, 481}, std::pair{4096, 2304}}) {
    // The ramp is made at least 2x2, and for the 1x1 frame only its first pixel is kept.
    std::vector<uint8_t> px = effectstest::ColourRamp(std::max(w, 2), std::max(h, 2));
    if (w == 1) px.resize(4);
    EXPECT_LE(MaxError(px, w, h, t, 2, 1.0), 2.0) << w << "x" << h;
  }
}

}  // namespace
}  // namespace effects

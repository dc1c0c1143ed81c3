// The beautify effect on a real GL context with a real face (the astronaut picture of the asset
// cache) and a fixed, hand-measured face record, so these tests do not depend on detection.
#include <libyuv.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"
#include "effects/beautify/beautifier.h"
#include "effects/beautify/beautify_settings.h"
#include "effects/io/png_image.h"
#include "effects/st_mobile.h"
#include "effects/testing/astronaut.h"
#include "effects/testing/gl_context.h"

namespace {

// Holds w x h pixels of four bytes each, row after row with no padding. At points at pixel (x, y):
// in a 4-wide picture, At(2, 1) is byte (1 * 4 + 2) * 4 = 24. It does no bounds check, so callers
// keep x in [0, w) and y in [0, h).
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

using effectstest::AstronautFace;

// Regions of the astronaut picture (x0, y0, x1, y1).
struct Box {
  // A half-open rectangle: the loops below cover x0 <= x < x1 and y0 <= y < y1. An empty box would
  // make every mean divide by zero.
  int x0, y0, x1, y1;
};
// Coordinates are pixels of the astronaut picture. The tests below treat that picture as 512 wide
// and 512 high: they shift faces by 512 and scale points by size / 512.
constexpr Box kCheek = {188, 112, 206, 126};  // the cheek below the right eye
constexpr Box kForehead = {212, 84, 238, 94};
constexpr Box kEyes = {196, 95, 254, 108};
constexpr Box kRightEye = {196, 94, 213, 107};
constexpr Box kMouth = {206, 136, 242, 152};
constexpr Box kChin = {208, 166, 240, 184};
constexpr Box kFaceEdge = {176, 130, 192, 165};  // the right cheek's outline
// Well away from the face, so the face effects must leave it alone and the tone steps must change
// it.
constexpr Box kFlag = {10, 120, 60, 220};
// Texture and Edges read one pixel beyond a box's right and bottom sides, and Texture also reads
// one beyond its left and top. Every box therefore lies at least one pixel inside the picture.
constexpr Box kRing = {110, 150, 200, 250};  // the helmet ring: sharp edges
constexpr Box kSuit = {60, 330, 120, 420};
// Flat grain that sharpening is expected to leave alone, unlike the ring.
constexpr Box kWall = {320, 60, 360, 120};
constexpr Box kHair = {160, 60, 180, 90};

// Luma from the BT.601 weights, in 0..255 for 8-bit channels.
double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Channels 0 to 2 average red, green or blue; any channel of 3 or more averages the luma instead,
// which is how the tests ask for brightness. kCheek, for example, averages 18 * 14 = 252 pixels.
double MeanChannel(const Picture& p, Box b, int channel) {
  double sum = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) sum += channel < 3 ? p.At(x, y)[channel] : Luma(p.At(x, y));
  return sum / ((b.x1 - b.x0) * (b.y1 - b.y0));
}

// Texture: the mean absolute difference of the luma from its 3x3 neighbourhood mean.
double Texture(const Picture& p, Box b) {
  // The 3x3 mean includes the centre pixel. A pixel of 100 with eight neighbours of 91 has a mean
  // of (100 + 728) / 9 = 92 and adds 8 to the sum. Smoothing should shrink this measure, and
  // sharpening should grow it.
  double sum = 0;
  for (int y = b.y0; y < b.y1; ++y) {
    for (int x = b.x0; x < b.x1; ++x) {
      double m = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) m += Luma(p.At(x + i, y + j));
      sum += std::fabs(Luma(p.At(x, y)) - m / 9);
    }
  }
  return sum / ((b.x1 - b.x0) * (b.y1 - b.y0));
}

// Edge strength: the mean absolute horizontal and vertical luma step.
double Edges(const Picture& p, Box b) {
  // Forward differences to the right and downward neighbours, so pixel x1 and row y1 are read too.
  double sum = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      sum += std::fabs(Luma(p.At(x + 1, y)) - Luma(p.At(x, y))) +
             std::fabs(Luma(p.At(x, y + 1)) - Luma(p.At(x, y)));
  return sum / ((b.x1 - b.x0) * (b.y1 - b.y0));
}

// The largest per-channel difference of two pictures inside b.
int MaxDiff(const Picture& a, const Picture& c, Box b) {
  // Compares red, green and blue only; alpha never counts. The bytes are promoted to int before
  // subtracting, so std::abs sees the signed difference.
  int worst = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a.At(x, y)[k] - c.At(x, y)[k]));
  return worst;
}

// Averaged over three channels and every pixel of the box; the 3.0 keeps the division in double.
double MeanDiff(const Picture& a, const Picture& c, Box b) {
  double sum = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x)
      for (int k = 0; k < 3; ++k) sum += std::abs(a.At(x, y)[k] - c.At(x, y)[k]);
  return sum / (3.0 * (b.x1 - b.x0) * (b.y1 - b.y0));
}

// The largest difference outside the rectangle `keep` (the face's working area).
int MaxDiffOutside(const Picture& a, const Picture& c, Box keep) {
  // Walks the whole of a's size and skips the pixels inside keep. c must be at least as large as
  // a.
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      if (x >= keep.x0 && x < keep.x1 && y >= keep.y0 && y < keep.y1) continue;
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a.At(x, y)[k] - c.At(x, y)[k]));
    }
  return worst;
}

// One parameter id and the value Run passes for it to st_mobile_beautify_setparam.
struct Setting {
  int id;
  float value;
};

// Every setting that acts only on faces (skin effects and warps), at 1.
std::vector<Setting> FaceSettings() {
  // Picks the table rows whose stage is kSkin or kShape and sets each to 1. SetBeautifyParam
  // stores 1 as that row's max, as checked further down.
  std::vector<Setting> out;
  for (const effects::BeautifySetting& s : effects::kBeautifySettings) {
    if (s.stage == effects::BeautifyStage::kSkin || s.stage == effects::BeautifyStage::kShape) {
      out.push_back({s.id, 1.0f});
    }
  }
  return out;
}

// Every test gets a GL context from GlTest, a private copy of the astronaut pixels, a one-face
// record and a fresh beautify handle.
class BeautifierTest : public effectstest::GlTest {
 protected:
  void SetUp() override {
    effectstest::GlTest::SetUp();
    // When the base fixture has skipped, nothing more is set up and handle_ stays null for
    // TearDown.
    if (IsSkipped()) return;
    const effects::RgbaImage& image = effectstest::Astronaut();
    // A width of 0 means no picture was found at kAstronautPath, so the test is skipped rather
    // than failed.
    if (image.width == 0) GTEST_SKIP() << "no " << effectstest::kAstronautPath;
    astronaut_.w = image.width;
    astronaut_.h = image.height;
    astronaut_.rgba = image.pixels;
    face_.face_count = 1;
    face_.faces[0] = AstronautFace();
    face_.detected = ST_MOBILE_FACE_DETECT;
    // The handle is created last, so every early return above leaves handle_ null.
    ASSERT_EQ(st_mobile_beautify_create(&handle_), ST_OK);
  }
  void TearDown() override {
    // Guarded because SetUp can end before the handle exists.
    if (handle_) {
      EXPECT_EQ(st_mobile_beautify_destroy(handle_), ST_OK);
    }
    effectstest::GlTest::TearDown();
  }

  // Runs the effect once with `settings` (all others 0) and returns the destination texture.
  // With `i420`, the output buffer is filled too.
  Picture Run(const Picture& in, const std::vector<Setting>& settings,
              const st_mobile_human_action_t* human, std::vector<uint8_t>* i420 = nullptr,
              const char* name = nullptr) {
    // The handle keeps its settings from call to call, so every usable id goes back to 0 first and
    // each Run depends only on its own list. Ids 10 and 13 are left out because the parameter test
    // below shows the API refuses them.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 14})
      EXPECT_EQ(st_mobile_beautify_setparam(handle_, id, 0.0f), ST_OK);
    for (const Setting& s : settings)
      EXPECT_EQ(st_mobile_beautify_setparam(handle_, s.id, s.value), ST_OK);
    // A fresh source with the input and an empty destination of the same size, both deleted once
    // the result has been read back.
    GLuint src = effectstest::MakeTexture(in.w, in.h, in.rgba.data());
    GLuint dst = effectstest::MakeTexture(in.w, in.h, nullptr);
    // Zero-filled at the I420 size. Passing a null buffer below asks for no buffer output at all.
    if (i420) i420->assign(effects::gl::I420Size(in.w, in.h), 0);
    EXPECT_EQ(st_mobile_beautify_process_and_output_texture(handle_, src, in.w, in.h, 0, human, dst,
                                                            i420 ? i420->data() : nullptr,
                                                            ST_PIX_FMT_YUV420P, nullptr),
              ST_OK);
    // The destination is read back as RGBA; that texture, not the buffer, is what the checks
    // measure.
    Picture out{in.w, in.h, effectstest::ReadTexture(dst, in.w, in.h)};
    glDeleteTextures(1, &src);
    glDeleteTextures(1, &dst);
    // Save does nothing unless both a name and the QORU_EFFECTS_PICTURES directory are given.
    Save(name, out);
    return out;
  }

  // With QORU_EFFECTS_PICTURES set, pictures are kept there for a person to look at.
  static void Save(const char* name, const Picture& p) {
    const char* dir = getenv("QORU_EFFECTS_PICTURES");
    // An empty directory value counts the same as an unset one.
    if (!name || !dir || !*dir) return;
    testsupport::WriteFile(std::filesystem::path(dir) / (std::string(name) + ".png"),
                           effectstest::EncodePng(p.w, p.h, p.rgba.data()), true);
  }

  Picture astronaut_;
  // Zero-initialised so that unused face slots and fields start at 0 before SetUp fills the first
  // face.
  st_mobile_human_action_t face_{};
  st_handle_t handle_ = nullptr;
};

// The skin of the astronaut's face and neck.
constexpr Box kSkinArea = {176, 70, 274, 190};
// The face's working area in the astronaut picture: everything outside stays as it was.
constexpr Box kFaceArea = {120, 20, 330, 260};

// Both smoothing modes must flatten the cheek and forehead while keeping the eyes' edges and
// leaving everything outside the face's working area within one step of rounding.
TEST_F(BeautifierTest, SmoothingSoftensSkinOnly) {
  Save("astronaut", astronaut_);
  for (float mode : {0.0f, 1.0f}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> i420;
    Picture out =
        Run(astronaut_, {{ST_BEAUTIFY_SMOOTH_STRENGTH, 1}, {ST_BEAUTIFY_SMOOTH_MODE, mode}}, &face_,
            &i420, mode > 0 ? "smooth_mode1" : "smooth_mode0");
    EXPECT_LT(Texture(out, kCheek), 0.6 * Texture(astronaut_, kCheek));
    EXPECT_LT(Texture(out, kForehead), 0.7 * Texture(astronaut_, kForehead));
    // The eyes must keep more than 85% of their edge strength, so smoothing does not smear
    // features.
    EXPECT_GT(Edges(out, kEyes), 0.85 * Edges(astronaut_, kEyes));
    // A tolerance of 1 lets GPU rounding pass while any real change outside the face fails.
    EXPECT_LE(MaxDiffOutside(out, astronaut_, kFaceArea), 1);
    for (Box b : {kHair, kSuit, kWall}) EXPECT_LE(MaxDiff(out, astronaut_, b), 1);

    // The output buffer holds the same picture, within the YUV round trip.
    std::vector<uint8_t> back(out.rgba.size());
    // I420 layout: a Y plane of w * h bytes, then U and V planes of cw x ceil(h / 2) each, with cw
    // = ceil(w / 2). At 512x512, U starts at 262144 and V at 262144 + 256 * 256 = 327680.
    int w = out.w, h = out.h, cw = (w + 1) / 2;
    const uint8_t* y = i420.data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ((h + 1) / 2);
    // libyuv's ABGR is R, G, B, A in memory order, the same byte order as Picture.
    libyuv::I420ToABGR(y, w, u, cw, v, cw, back.data(), w * 4, w, h);
    Picture round{w, h, back};
    // Both regions lie outside the face, where the output equals the input, so the difference
    // measures only YUV conversion loss; the flag's bound is looser.
    EXPECT_LE(MeanDiff(round, astronaut_, kWall), 2.0);
    EXPECT_LE(MeanDiff(round, astronaut_, kFlag), 3.0);
  }
}

TEST_F(BeautifierTest, WhiteningAndReddeningStayOnTheSkin) {
  Picture white = Run(astronaut_, {{ST_BEAUTIFY_WHITEN_STRENGTH, 1}}, &face_, nullptr, "whiten");
  // Channel 3 is luma: whitening must brighten the skin by more than 6 levels.
  EXPECT_GT(MeanChannel(white, kCheek, 3), MeanChannel(astronaut_, kCheek, 3) + 6);
  EXPECT_GT(MeanChannel(white, kForehead, 3), MeanChannel(astronaut_, kForehead, 3) + 6);
  EXPECT_LE(MaxDiffOutside(white, astronaut_, kFaceArea), 1);
  // The hair lies inside kFaceArea, so MaxDiffOutside does not cover it; its mean change is
  // bounded separately.
  EXPECT_LT(MeanDiff(white, astronaut_, kHair), 2.0);

  Picture red = Run(astronaut_, {{ST_BEAUTIFY_REDDEN_STRENGTH, 1}}, &face_, nullptr, "redden");
  double red_gain = MeanChannel(red, kCheek, 0) - MeanChannel(astronaut_, kCheek, 0);
  double green_gain = MeanChannel(red, kCheek, 1) - MeanChannel(astronaut_, kCheek, 1);
  EXPECT_GT(red_gain, 4);
  // Reddening must raise red by more than 4 and raise green at least 4 less than red, so the skin
  // shifts in hue and does not just brighten.
  EXPECT_LT(green_gain, red_gain - 4);
  EXPECT_LE(MaxDiffOutside(red, astronaut_, kFaceArea), 1);
  EXPECT_LT(MeanDiff(red, astronaut_, kHair), 2.0);
}

// Contrast, saturation and sharpening act on the whole frame, face or not.
TEST_F(BeautifierTest, ToneStepsChangeTheWholeFrameFaceOrNot) {
  // Each case lists regions that must change by a mean above 1. Every case runs with no face
  // record, which shows these steps need none.
  struct Case {
    const char* name;
    int id;
    std::vector<Box> changed;
  } cases[] = {{"contrast", ST_BEAUTIFY_CONTRAST_STRENGTH, {kFlag, kSuit, kCheek, kWall}},
               {"saturation", ST_BEAUTIFY_SATURATION_STRENGTH, {kFlag, kSuit, kCheek}},
               // Sharpening leaves flat areas (the wall's grain) alone on purpose.
               {"sharpen", ST_BEAUTIFY_SHARPEN_STRENGTH, {kRing, kCheek}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture out = Run(astronaut_, {{c.id, 1}}, nullptr, nullptr, c.name);
    for (Box b : c.changed) {
      EXPECT_GT(MeanDiff(out, astronaut_, b), 1.0) << b.x0 << "," << b.y0;
    }
    if (c.id == ST_BEAUTIFY_SHARPEN_STRENGTH) {
      // The helmet ring's edges must grow by more than 20%.
      EXPECT_GT(Edges(out, kRing), 1.2 * Edges(astronaut_, kRing));
      // With the face known, its skin is sharpened less and the rest just as much.
      Picture with_face = Run(astronaut_, {{c.id, 1}}, &face_, nullptr, "sharpen_face");
      // With the face known, the cheek's change must be under 60% of the faceless change, while
      // everything outside kSkinArea matches the faceless output within 1.
      EXPECT_LT(MeanDiff(with_face, astronaut_, kCheek), 0.6 * MeanDiff(out, astronaut_, kCheek));
      EXPECT_LE(MaxDiffOutside(with_face, out, kSkinArea), 1);
    }
    if (c.id == ST_BEAUTIFY_SATURATION_STRENGTH) {
      // The orange suit gets more orange: red up, blue down.
      EXPECT_GT(MeanChannel(out, kSuit, 0) - MeanChannel(out, kSuit, 2),
                MeanChannel(astronaut_, kSuit, 0) - MeanChannel(astronaut_, kSuit, 2) + 5);
    }
  }
  // The skin effects and warps need a face: without one they leave every pixel alone.
  Picture none = Run(astronaut_, FaceSettings(), nullptr);
  EXPECT_EQ(MaxDiff(none, astronaut_, {0, 0, none.w, none.h}), 0);
}

// Each face-shape setting moves its own part of the face and leaves the rest.
TEST_F(BeautifierTest, FaceShapeMovesItsOwnRegion) {
  // moved regions must change by a mean above 3 and kept regions by less than 0.5. Outside the
  // face's working area the warps must change nothing at all, which is stricter than the tolerance
  // of 1 used for the skin effects.
  struct Case {
    const char* name;
    int id;
    std::vector<Box> moved, kept;
  } cases[] = {
      {"enlarge_eye", ST_BEAUTIFY_ENLARGE_EYE_RATIO, {kRightEye}, {kMouth, kChin}},
      {"round_eye", ST_BEAUTIFY_ROUND_EYE_RATIO, {kRightEye}, {kMouth, kChin}},
      {"shrink_face", ST_BEAUTIFY_SHRINK_FACE_RATIO, {kFaceEdge}, {kEyes, kForehead}},
      {"narrow_face", ST_BEAUTIFY_NARROW_FACE_STRENGTH, {kFaceEdge}, {}},
      {"shrink_jaw", ST_BEAUTIFY_SHRINK_JAW_RATIO, {kChin}, {kEyes, kForehead}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture out = Run(astronaut_, {{c.id, 1}}, &face_, nullptr, c.name);
    for (Box b : c.moved) EXPECT_GT(MeanDiff(out, astronaut_, b), 3.0);
    for (Box b : c.kept) EXPECT_LT(MeanDiff(out, astronaut_, b), 0.5);
    EXPECT_EQ(MaxDiffOutside(out, astronaut_, kFaceArea), 0);
  }
}

// The face's own frame drives every face effect: a face turned a quarter turn (roll) gets the
// same treatment, turned.
TEST_F(BeautifierTest, FaceEffectsFollowTheRoll) {
  std::vector<Setting> face_effects = FaceSettings();
  Picture upright = Run(astronaut_, face_effects, &face_);

  // Clockwise quarter turn: (x, y) -> (h - y, x) in pixel-centre coordinates.
  int w = astronaut_.w, h = astronaut_.h;
  // The turned picture is h wide and w high, since a quarter turn swaps the sides.
  Picture turned{h, w, std::vector<uint8_t>(astronaut_.rgba.size())};
  libyuv::ARGBRotate(astronaut_.rgba.data(), w * 4, turned.rgba.data(), h * 4, w, h,
                     libyuv::kRotate90);
  st_mobile_human_action_t face = face_;
  // The landmarks turn with the picture. In a 512x512 picture, (200, 100) becomes (412, 200).
  for (st_pointf_t& p : face.faces[0].points) p = {h - p.y, p.x};
  Picture out = Run(turned, face_effects, &face, nullptr, "turned");
  Picture back{w, h, std::vector<uint8_t>(out.rgba.size())};
  // Turning back by 270 degrees puts the result in upright coordinates, where it can be compared
  // with the upright run region by region.
  libyuv::ARGBRotate(out.rgba.data(), h * 4, back.rgba.data(), w * 4, h, w, libyuv::kRotate270);

  // Makes sure the effects did change the eye, so the closeness checks that follow are not met by
  // two unchanged pictures.
  EXPECT_GT(MeanDiff(upright, astronaut_, kRightEye), 3.0);
  for (Box b : {kCheek, kRightEye, kMouth, kChin, kFaceEdge, kFaceArea}) {
    EXPECT_LT(MeanDiff(back, upright, b), 1.0) << b.x0 << "," << b.y0;
  }
}

TEST_F(BeautifierTest, EveryFaceIsTreated) {
  // Two astronauts side by side.
  Picture two{astronaut_.w * 2, astronaut_.h, {}};
  // Twice as wide; each row of the astronaut is copied into the left half and again 512 pixels to
  // the right.
  two.rgba.resize(static_cast<size_t>(two.w) * two.h * 4);
  for (int y = 0; y < two.h; ++y)
    for (int half = 0; half < 2; ++half)
      std::copy_n(astronaut_.At(0, y), astronaut_.w * 4, &two.rgba[(y * two.w + half * 512) * 4]);
  st_mobile_human_action_t faces{};
  faces.face_count = 2;
  faces.faces[0] = AstronautFace();
  faces.faces[1] = AstronautFace(512);
  Picture out = Run(two,
                    {{ST_BEAUTIFY_SMOOTH_STRENGTH, 1},
                     {ST_BEAUTIFY_WHITEN_STRENGTH, 0.8f},
                     {ST_BEAUTIFY_ENLARGE_EYE_RATIO, 1}},
                    &faces, nullptr, "two_faces");
  // The same cheek and eye boxes, shifted by 0 and by 512, must each show smoothing, brightening
  // and the eye warp. One face being treated is not enough.
  for (int dx : {0, 512}) {
    Box cheek{kCheek.x0 + dx, kCheek.y0, kCheek.x1 + dx, kCheek.y1};
    Box eye{kRightEye.x0 + dx, kRightEye.y0, kRightEye.x1 + dx, kRightEye.y1};
    EXPECT_LT(Texture(out, cheek), 0.7 * Texture(two, cheek)) << dx;
    EXPECT_GT(MeanChannel(out, cheek, 3), MeanChannel(two, cheek, 3) + 5) << dx;
    EXPECT_GT(MeanDiff(out, two, eye), 3.0) << dx;
  }
}

TEST_F(BeautifierTest, ParametersAreCheckedAndKept) {
  // Each case starts from whitening at 0.5. Finite values are stored clamped to [0, 1] and
  // reported as accepted, so -1 gives 0 and 2 gives 1. NaN and both infinities are refused and
  // leave 0.5, as are ids 0, 10, 13, 15 and -1.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int id;
    float value;
    st_result_t rc;
    float kept;  // the setting afterwards (it starts at 0.5)
  } cases[] = {
      {ST_BEAUTIFY_WHITEN_STRENGTH, 0.25f, ST_OK, 0.25f},
      {ST_BEAUTIFY_WHITEN_STRENGTH, -1, ST_OK, 0},
      {ST_BEAUTIFY_WHITEN_STRENGTH, 2, ST_OK, 1},
      {ST_BEAUTIFY_WHITEN_STRENGTH, nan, ST_E_INVALIDARG, 0.5f},
      {ST_BEAUTIFY_WHITEN_STRENGTH, inf, ST_E_INVALIDARG, 0.5f},
      {ST_BEAUTIFY_WHITEN_STRENGTH, -inf, ST_E_INVALIDARG, 0.5f},
      {0, 0.5f, ST_E_INVALIDARG, 0.5f},
      {10, 0.5f, ST_E_INVALIDARG, 0.5f},
      {13, 0.5f, ST_E_INVALIDARG, 0.5f},
      {15, 0.5f, ST_E_INVALIDARG, 0.5f},
      {-1, 0.5f, ST_E_INVALIDARG, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    effects::BeautifyParams p;
    ASSERT_TRUE(effects::SetBeautifyParam(&p, ST_BEAUTIFY_WHITEN_STRENGTH, 0.5f));
    // The internal setter returns true exactly when the C API is expected to return ST_OK.
    EXPECT_EQ(effects::SetBeautifyParam(&p, c.id, c.value), c.rc == ST_OK);
    EXPECT_EQ(p.Get(ST_BEAUTIFY_WHITEN_STRENGTH), c.kept);
    // The C API, run on the live handle, must give the same result as the internal setter.
    EXPECT_EQ(st_mobile_beautify_setparam(handle_, c.id, c.value), c.rc);
  }
  // Every row of the table reaches its own setting and no other, by id and by name, and acts
  // where the row says.
  for (int i = 0; i < effects::kBeautifySettingCount; ++i) {
    const effects::BeautifySetting& s = effects::kBeautifySettings[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(effects::BeautifyParamId(s.name), s.id);
    effects::BeautifyParams p;
    // Setting 1 on a row stores that row's max at its own index and 0 at every other index, so
    // values is indexed by table position.
    EXPECT_TRUE(effects::SetBeautifyParam(&p, s.id, 1.0f));
    for (int k = 0; k < effects::kBeautifySettingCount; ++k) {
      EXPECT_EQ(p.values[k], k == i ? s.max : 0.0f) << effects::kBeautifySettings[k].name;
    }
    EXPECT_TRUE(p.Any(s.stage));
    // Only rows of the kMode stage have no shader uniform.
    EXPECT_EQ(s.uniform == nullptr, s.stage == effects::BeautifyStage::kMode);
    EXPECT_EQ(st_mobile_beautify_setparam(handle_, s.id, 1.0f), ST_OK);
  }
  // A name that matches no row in the table gives id 0, which the API refuses.
  EXPECT_EQ(effects::BeautifyParamId("st_Redden_strength"), 0);
}

// Every variant of every pass builds and finds every input it must have: a setting's uniform
// that its shader code lacks, or a name misspelled on either side, fails here.
TEST_F(BeautifierTest, EveryProgramVariantHasItsInputs) {
  using Pass = effects::BeautifyProgramKey::Pass;
  // Enumerates keys from bits. Bit 1 is skin, 2 sharpen and 4 lut; tone is on when bit 8 is clear,
  // and bits / 16 + 1 is the face count of the face pass. For the face pass, bits 21 gives skin,
  // lut and tone on, sharpen off, and 2 faces.
  for (Pass pass : {Pass::kGuidedStats, Pass::kGuidedMean, Pass::kPlain, Pass::kFace}) {
    for (int bits = 0; bits < 16 * effects::kMaxFaces; ++bits) {
      int faces = pass == Pass::kFace ? bits / 16 + 1 : 0;
      effects::BeautifyProgramKey key{pass,           (bits & 1) != 0, (bits & 2) != 0,
                                      (bits & 4) != 0, (bits & 8) == 0, faces};
      // Passes other than the face pass take only bits below 16 and never skin. Passes that are
      // not final are built once, for bits 0.
      if (pass != Pass::kFace && bits >= 16) continue;
      if (key.skin && pass != Pass::kFace) continue;
      if (!key.final_pass() && bits) continue;
      SCOPED_TRACE(testing::Message() << "pass " << static_cast<int>(pass) << " skin " << key.skin
                                      << " sharpen " << key.sharpen << " lut " << key.lut
                                      << " tone " << key.tone << " faces " << faces);
      effects::BeautifyProgram program;
      std::string err;
      ASSERT_TRUE(effects::BuildBeautifyProgram(key, &program, &err)) << err;
      EXPECT_GE(program.rect, 0);
      int settings = 0;
      for (GLint location : program.settings) settings += location >= 0;
      // Final passes read the tone or sharpening settings when they have them; the face pass
      // the warps too.
      EXPECT_EQ(settings > 0,
                key.final_pass() && (key.tone || key.sharpen || pass == Pass::kFace));
      // Each variant's program is deleted right away, so the loop does not collect programs.
      glDeleteProgram(program.id);
    }
  }
}

TEST_F(BeautifierTest, BadHandlesAndArgumentsAreRefused) {
  GLuint src = effectstest::MakeTexture(64, 48, nullptr);
  GLuint dst = effectstest::MakeTexture(64, 48, nullptr);
  // One row short of 64x48, to be refused as a source and as a destination.
  GLuint small = effectstest::MakeTexture(64, 47, nullptr);
  std::vector<uint8_t> out(effects::gl::I420Size(64, 48));
  st_mobile_human_action_t too_many{};
  too_many.face_count = 5;
  st_mobile_human_action_t scratch{};
  // Every call goes through the same I420 buffer, sized for 64x48.
  auto process = [&](st_handle_t h, GLuint s, int w, int hh, int rotate,
                     const st_mobile_human_action_t* human, GLuint d, int format,
                     st_mobile_human_action_t* human_out) {
    return st_mobile_beautify_process_and_output_texture(h, s, w, hh, rotate, human, d, out.data(),
                                                         format, human_out);
  };
  // The baseline call with valid arguments succeeds, so each refusal below comes from its one
  // changed argument.
  EXPECT_EQ(process(handle_, src, 64, 48, 0, nullptr, dst, 1, nullptr), ST_OK);
  struct Case {
    const char* what;
    st_result_t got, want;
  } cases[] = {
      {"null handle", process(nullptr, src, 64, 48, 0, nullptr, dst, 1, nullptr), ST_E_INVALIDARG},
      {"width 0", process(handle_, src, 0, 48, 0, nullptr, dst, 1, nullptr), ST_E_INVALIDARG},
      {"height -1", process(handle_, src, 64, -1, 0, nullptr, dst, 1, nullptr), ST_E_INVALIDARG},
      {"too wide", process(handle_, src, 4097, 48, 0, nullptr, dst, 1, nullptr), ST_E_UNSUPPORTED},
      {"too high", process(handle_, src, 64, 4097, 0, nullptr, dst, 1, nullptr), ST_E_UNSUPPORTED},
      {"rotate", process(handle_, src, 64, 48, 90, nullptr, dst, 1, nullptr), ST_E_INVALIDARG},
      {"format", process(handle_, src, 64, 48, 0, nullptr, dst, 2, nullptr), ST_E_INVALIDARG},
      {"human_out", process(handle_, src, 64, 48, 0, nullptr, dst, 1, &scratch), ST_E_INVALIDARG},
      {"face count", process(handle_, src, 64, 48, 0, &too_many, dst, 1, nullptr), ST_E_INVALIDARG},
      {"same texture", process(handle_, src, 64, 48, 0, nullptr, src, 1, nullptr), ST_E_INVALIDARG},
      {"texture 0", process(handle_, 0, 64, 48, 0, nullptr, dst, 1, nullptr), ST_E_INVALIDARG},
      {"not a texture", process(handle_, src, 64, 48, 0, nullptr, 987654, 1, nullptr),
       ST_E_INVALIDARG},
      {"destination too small", process(handle_, src, 64, 48, 0, nullptr, small, 1, nullptr),
       ST_E_INVALIDARG},
      {"source too small", process(handle_, small, 64, 48, 0, nullptr, dst, 1, nullptr),
       ST_E_INVALIDARG},
      {"setparam null", st_mobile_beautify_setparam(nullptr, 3, 0.5f), ST_E_INVALIDARG},
      {"create null", st_mobile_beautify_create(nullptr), ST_E_INVALIDARG},
      {"destroy null", st_mobile_beautify_destroy(nullptr), ST_E_INVALIDARG},
  };
  // Every call in the table ran when the array was built; here each result is checked against the
  // result it should be.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // The refused name 987654 must not have been made into a texture by the call.
  EXPECT_FALSE(glIsTexture(987654));

  st_handle_t gone = nullptr;
  ASSERT_EQ(st_mobile_beautify_create(&gone), ST_OK);
  ASSERT_EQ(st_mobile_beautify_destroy(gone), ST_OK);
  // After destroy, every call on the old handle gets ST_E_HANDLE rather than ST_E_INVALIDARG.
  EXPECT_EQ(st_mobile_beautify_destroy(gone), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_beautify_setparam(gone, 3, 0.5f), ST_E_HANDLE);
  EXPECT_EQ(process(gone, src, 64, 48, 0, nullptr, dst, 1, nullptr), ST_E_HANDLE);
  st_handle_t filter = nullptr;
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  // A handle of another kind is refused by the beautify calls and can still be destroyed by its
  // own API.
  EXPECT_EQ(st_mobile_beautify_setparam(filter, 3, 0.5f), ST_E_HANDLE);
  EXPECT_EQ(process(filter, src, 64, 48, 0, nullptr, dst, 1, nullptr), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_beautify_destroy(filter), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
  glDeleteTextures(1, &small);
}

// The engine sets parameters on its pipe thread while the main thread processes frames.
TEST_F(BeautifierTest, ParametersMayChangeWhileFramesAreProcessed) {
  std::atomic<bool> stop{false};
  // Cycles through the table rows with values (i % 7) / 6 in 0..1; i = 10 sets 3 / 6 = 0.5. Each
  // call must succeed while frames are being drawn.
  std::thread setter([&] {
    for (unsigned i = 0; !stop; ++i) {
      const effects::BeautifySetting& s =
          effects::kBeautifySettings[i % std::size(effects::kBeautifySettings)];
      EXPECT_EQ(st_mobile_beautify_setparam(handle_, s.id, (i % 7) / 6.0f), ST_OK);
    }
  });
  GLuint src = effectstest::MakeTexture(astronaut_.w, astronaut_.h, astronaut_.rgba.data());
  GLuint dst = effectstest::MakeTexture(astronaut_.w, astronaut_.h, nullptr);
  std::vector<uint8_t> out(effects::gl::I420Size(astronaut_.w, astronaut_.h));
  for (int frame = 0; frame < 20; ++frame) {
    EXPECT_EQ(st_mobile_beautify_process_and_output_texture(
                  handle_, src, astronaut_.w, astronaut_.h, 0, &face_, dst, out.data(), 1, nullptr),
              ST_OK);
  }
  // The setter is stopped and joined before the textures go, so no parameter call outlives the
  // test's state.
  stop = true;
  setter.join();
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
}

// Odd, tiny and the largest frames, every setting on, a face scaled into each: the call succeeds
// and the output buffer is the destination texture in I420.
TEST_F(BeautifierTest, AnyFrameSize) {
  std::vector<Setting> all;
  for (const effects::BeautifySetting& s : effects::kBeautifySettings) all.push_back({s.id, 1.0f});
  struct Size {
    int w, h;
  } sizes[] = {{1, 1}, {2, 3}, {641, 481}, {4096, 2304}};
  for (Size s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    Picture in{s.w, s.h, std::vector<uint8_t>(static_cast<size_t>(s.w) * s.h * 4)};
    libyuv::ARGBScale(astronaut_.rgba.data(), astronaut_.w * 4, astronaut_.w, astronaut_.h,
                      in.rgba.data(), s.w * 4, s.w, s.h, libyuv::kFilterBilinear);
    st_mobile_human_action_t human{};
    human.face_count = 1;
    human.faces[0] = AstronautFace();
    // The landmarks are scaled with the picture, so the face sits in the same place in every size.
    for (st_pointf_t& p : human.faces[0].points) {
      p.x *= s.w / 512.0f;
      p.y *= s.h / 512.0f;
    }
    std::vector<uint8_t> i420;
    Picture out = Run(in, all, &human, &i420, s.w == 641 ? "all_641x481" : nullptr);
    std::vector<uint8_t> want(i420.size());
    // Chroma sizes round up: 641x481 gives 321 x 241. The texture is encoded to I420 again and
    // must equal the call's buffer byte for byte.
    int cw = (s.w + 1) / 2, ch = (s.h + 1) / 2;
    libyuv::ABGRToI420(out.rgba.data(), s.w * 4, want.data(), s.w, want.data() + s.w * s.h, cw,
                       want.data() + s.w * s.h + cw * ch, cw, s.w, s.h);
    EXPECT_TRUE(want == i420);
  }
}

}  // namespace

#include <cmath>

#include "effects/st_mobile.h"
#include "effects/sticker/sticker_package.h"
#include "effects/testing/effects_testing.h"

namespace effects {
namespace {

using effectstest::GlTest;

// A w x h PNG whose top half is `top` and bottom half `bottom` (RGBA).
std::string TwoTonePng(int w, int h, std::array<uint8_t, 4> top, std::array<uint8_t, 4> bottom) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy_n((y < h / 2 ? top : bottom).begin(), 4, &px[(static_cast<size_t>(y) * w + x) * 4]);
  return effectstest::EncodePng(w, h, px.data());
}

// A face with its eyes at `re` and `le`; the ears lie on the eye line, 1.2 eye distances apart,
// so the face width is twice the eye distance... see Width().
st_mobile_face_t Face(float rex, float rey, float lex, float ley) {
  st_mobile_face_t f = {};
  float dx = lex - rex, dy = ley - rey;
  float mx = (rex + lex) / 2, my = (rey + ley) / 2;
  f.roll = std::atan2(dy, dx);
  f.points[ST_FACE_POINT_RIGHT_EYE] = {rex, rey};
  f.points[ST_FACE_POINT_LEFT_EYE] = {lex, ley};
  // Ears two eye distances apart on the eye line: the face is 2 * |eyes| wide.
  f.points[ST_FACE_POINT_RIGHT_EAR] = {mx - dx, my - dy};
  f.points[ST_FACE_POINT_LEFT_EAR] = {mx + dx, my + dy};
  // Nose and mouth down the face (perpendicular to the eye line).
  f.points[ST_FACE_POINT_NOSE_TIP] = {mx - dy * 0.5f, my + dx * 0.5f};
  f.points[ST_FACE_POINT_MOUTH] = {mx - dy, my + dx};
  float half = std::hypot(dx, dy);
  f.rect = {mx - half, my - half, mx + half, my + half * 1.5f};
  f.score = 0.9f;
  return f;
}

class StickerTest : public GlTest {
 protected:
  static constexpr int kW = 320, kH = 240;
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(st_mobile_sticker_create(&sticker_), ST_OK);
    std::vector<uint8_t> grey(kW * kH * 4, 90);
    src_ = effectstest::MakeTexture(kW, kH, grey.data());
    dst_ = effectstest::MakeTexture(kW, kH, nullptr);
  }
  void TearDown() override {
    if (sticker_) {
      EXPECT_EQ(st_mobile_sticker_destroy(sticker_), ST_OK);
      glDeleteTextures(1, &src_);
      glDeleteTextures(1, &dst_);
    }
    GlTest::TearDown();
  }
  std::string Package(const std::string& manifest,
                      std::vector<std::pair<std::string, std::string>> frames) {
    frames.emplace_back("manifest.json", manifest);
    return effectstest::WriteZip(dir_, "p" + std::to_string(++count_) + ".zip", frames);
  }
  // Processes one frame and returns the picture; the output buffer is checked on the way.
  std::vector<uint8_t> Run(const st_mobile_human_action_t* human) {
    std::vector<uint8_t> out(gl::I420Size(kW, kH));
    EXPECT_EQ(st_mobile_sticker_process_and_output_texture(sticker_, src_, kW, kH, 0, 0, 0, human,
                                                           nullptr, dst_, out.data(), 1),
              ST_OK);
    EXPECT_EQ(out, effectstest::ExpectedI420(dst_, kW, kH));
    return effectstest::ReadTexture(dst_, kW, kH);
  }
  static std::array<uint8_t, 3> At(const std::vector<uint8_t>& px, float x, float y) {
    const uint8_t* p = &px[(static_cast<size_t>(std::lround(y)) * kW + std::lround(x)) * 4];
    return {p[0], p[1], p[2]};
  }

  st_handle_t sticker_ = nullptr;
  GLuint src_ = 0, dst_ = 0;
  int count_ = 0;
  testsupport::TempTree dir_{"sticker_test"};
};

constexpr std::array<uint8_t, 3> kGrey = {90, 90, 90}, kRed = {255, 0, 0}, kGreen = {0, 255, 0},
                                 kBlue = {0, 0, 255};

// Two faces, one upright and one turned a quarter clockwise: each part lands at its anchor on
// each face, sized by the face width, turned with the roll, its top towards the top of the head.
TEST_F(StickerTest, PartsLandAtTheirAnchorsOnEveryFace) {
  std::string path = Package(
      R"({"format":"qoru-sticker","version":1,"name":"T","trigger":1,"parts":[
          {"name":"glasses","anchor":"eyes","scale":0.5,"frames":["g.png"],"fps":0.001},
          {"name":"hat","anchor":"forehead","scale":0.5,"frames":["h.png"]},
          {"name":"dot","anchor":"mouth","scale":0.125,"offset":[0.25,0],"frames":["d.png"]}]})",
      {{"g.png", TwoTonePng(40, 20, {0, 255, 0, 255}, {255, 0, 0, 255})},
       {"h.png", TwoTonePng(40, 20, {0, 0, 255, 255}, {0, 0, 255, 255})},
       {"d.png", TwoTonePng(8, 8, {255, 0, 0, 255}, {255, 0, 0, 255})}});
  ASSERT_EQ(st_mobile_sticker_change_package(sticker_, path.c_str(), nullptr), ST_OK);
  uint64_t trigger = 0;
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(sticker_, &trigger), ST_OK);
  EXPECT_EQ(trigger, ST_MOBILE_FACE_DETECT);

  st_mobile_human_action_t human = {};
  human.face_count = 2;
  // Face 0 upright: eyes 40 apart at y 120, face width 80. Glasses 40 x 20 centred at (80, 120),
  // hat 40 x 20 centred 0.35 * 80 = 28 above, mouth dot 10 x 10 at 0.25 * 80 = 20 right of the
  // mouth.
  human.faces[0] = Face(60, 120, 100, 120);
  // Face 1 turned clockwise by 90 degrees: eyes (240, 100) -> (240, 140); its up is +x on screen.
  human.faces[1] = Face(240, 100, 240, 140);
  std::vector<uint8_t> px = Run(&human);

  // Face 0.
  EXPECT_EQ(At(px, 80, 115), kGreen);      // top half of the glasses
  EXPECT_EQ(At(px, 80, 125), kRed);        // bottom half
  EXPECT_EQ(At(px, 80 + 23, 125), kGrey);  // just right of the glasses
  EXPECT_EQ(At(px, 80, 120 - 28), kBlue);  // the forehead
  EXPECT_EQ(At(px, 80, 120 - 28 - 13), kGrey);
  EXPECT_EQ(At(px, 80 + 20, 120 + 40), kRed);  // mouth dot, offset to the right
  EXPECT_EQ(At(px, 80, 120 + 40), kGrey);

  // Face 1: the eye midpoint is (240, 120); "up" points right, the face's x axis points down.
  EXPECT_EQ(At(px, 245, 120), kGreen);  // upper half of the glasses lies to the right
  EXPECT_EQ(At(px, 235, 120), kRed);
  EXPECT_EQ(At(px, 240, 120 + 17), At(px, 245, 120));  // 40 long along the eye line (down)
  EXPECT_EQ(At(px, 252, 120), kGrey);                  // only 20 across
  EXPECT_EQ(At(px, 240 + 28, 120), kBlue);             // forehead: right of the eyes
  EXPECT_EQ(At(px, 240 - 40, 120 + 20), kRed);         // mouth dot: left, then down the eye line
  // Far from any face the picture is the copy.
  EXPECT_EQ(At(px, 5, 5), kGrey);
  EXPECT_EQ(At(px, 160, 230), kGrey);
}

TEST_F(StickerTest, WithoutPackageOrFacesTheSourceIsCopied) {
  st_mobile_human_action_t human = {};
  human.face_count = 1;
  human.faces[0] = Face(60, 120, 100, 120);
  std::vector<uint8_t> grey(kW * kH * 4, 90);
  EXPECT_EQ(Run(&human), grey);
  std::string path = Package(
      R"({"format":"qoru-sticker","version":1,"parts":[{"anchor":"face","frames":["a.png"]}]})",
      {{"a.png", TwoTonePng(4, 4, {1, 2, 3, 255}, {1, 2, 3, 255})}});
  ASSERT_EQ(st_mobile_sticker_change_package(sticker_, path.c_str(), nullptr), ST_OK);
  EXPECT_EQ(Run(nullptr), grey);
  st_mobile_human_action_t none = {};
  EXPECT_EQ(Run(&none), grey);
  // Faces with numbers that make no sense are passed over, not drawn.
  st_mobile_human_action_t odd = human;
  odd.face_count = 99;  // more than the record holds: the record's four at most
  odd.faces[0].points[ST_FACE_POINT_LEFT_EYE].x = std::nanf("");
  EXPECT_EQ(Run(&odd), grey);
  EXPECT_NE(Run(&human), grey);
  // Removing the package brings the copy back.
  EXPECT_EQ(st_mobile_sticker_change_package(sticker_, "", nullptr), ST_OK);
  EXPECT_EQ(Run(&human), grey);
  uint64_t trigger = 7;
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(sticker_, &trigger), ST_OK);
  EXPECT_EQ(trigger, 0u);
}

TEST_F(StickerTest, BadPackagesAreRefusedAndTheLastGoodOneStays) {
  const std::string png = TwoTonePng(4, 4, {9, 9, 9, 255}, {9, 9, 9, 255});
  std::string good = Package(R"({"format":"qoru-sticker","version":1,"trigger":5,
      "parts":[{"anchor":"nose","frames":["a.png"]}]})",
                             {{"a.png", png}});
  ASSERT_EQ(st_mobile_sticker_change_package(sticker_, good.c_str(), nullptr), ST_OK);

  auto part = [](const std::string& fields) {
    return R"({"format":"qoru-sticker","version":1,"parts":[{)" + fields + "}]}";
  };
  std::string many_parts = R"({"format":"qoru-sticker","version":1,"parts":[)";
  for (int i = 0; i < 17; ++i)
    many_parts += std::string(i ? "," : "") + R"({"anchor":"face","frames":["a.png"]})";
  many_parts += "]}";
  std::string many_frames = R"("anchor":"face","frames":[)";
  for (int i = 0; i < 257; ++i) many_frames += std::string(i ? "," : "") + "\"a.png\"";
  many_frames += "]";
  std::vector<uint8_t> big(1025 * 4, 255);
  struct Case {
    const char* what;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> frames;
  } cases[] = {
      {"filter manifest", R"({"format":"qoru-filter","version":1,"cube":"a.cube"})", {}},
      {"no parts", R"({"format":"qoru-sticker","version":1,"parts":[]})", {}},
      {"parts not a list", R"({"format":"qoru-sticker","version":1,"parts":{}})", {}},
      {"trigger negative",
       R"({"format":"qoru-sticker","version":1,"trigger":-1,
          "parts":[{"anchor":"face","frames":["a.png"]}]})",
       {{"a.png", png}}},
      {"trigger text",
       R"({"format":"qoru-sticker","version":1,"trigger":"1",
          "parts":[{"anchor":"face","frames":["a.png"]}]})",
       {{"a.png", png}}},
      {"unknown anchor", part(R"("anchor":"ear","frames":["a.png"])"), {{"a.png", png}}},
      {"anchor a number", part(R"("anchor":3,"frames":["a.png"])"), {{"a.png", png}}},
      {"scale a text",
       part(R"("anchor":"face","scale":"big","frames":["a.png"])"),
       {{"a.png", png}}},
      {"scale zero", part(R"("anchor":"face","scale":0,"frames":["a.png"])"), {{"a.png", png}}},
      {"fps negative", part(R"("anchor":"face","fps":-3,"frames":["a.png"])"), {{"a.png", png}}},
      {"offset of one",
       part(R"("anchor":"face","offset":[1],"frames":["a.png"])"),
       {{"a.png", png}}},
      {"offset huge",
       part(R"("anchor":"face","offset":[1e300,0],"frames":["a.png"])"),
       {{"a.png", png}}},
      {"no frames", part(R"("anchor":"face","frames":[])"), {{"a.png", png}}},
      {"frame a number", part(R"("anchor":"face","frames":[1])"), {{"a.png", png}}},
      {"missing frame", part(R"("anchor":"face","frames":["a.png","b.png"])"), {{"a.png", png}}},
      {"frame not a PNG", part(R"("anchor":"face","frames":["a.png"])"), {{"a.png", "GIF89a"}}},
      {"frame too wide",
       part(R"("anchor":"face","frames":["a.png"])"),
       {{"a.png", effectstest::EncodePng(1025, 1, big.data())}}},
      {"17 parts", many_parts, {{"a.png", png}}},
      {"257 frames", part(many_frames), {{"a.png", png}}},
      {"climbing frame name",
       part(R"("anchor":"face","frames":["../a.png"])"),
       {{"../a.png", png}}},
  };
  for (const Case& c : cases) {
    std::string path = Package(c.manifest, c.frames);
    EXPECT_EQ(st_mobile_sticker_change_package(sticker_, path.c_str(), nullptr), ST_E_INVALID_FILE)
        << c.what;
  }
  EXPECT_EQ(st_mobile_sticker_change_package(sticker_, (dir_.str() + "/none.zip").c_str(), nullptr),
            ST_E_FILE_NOT_FOUND);
  uint64_t trigger = 0;
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(sticker_, &trigger), ST_OK);
  EXPECT_EQ(trigger, 5u) << "the good package is still the one in use";
}

TEST_F(StickerTest, BadArgumentsGiveCodesAndLeaveNoGlError) {
  std::vector<uint8_t> out(gl::I420Size(kW, kH));
  int id = 0;
  uint64_t action = 0;
  EXPECT_EQ(st_mobile_sticker_change_package(sticker_, nullptr, &id), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(sticker_, nullptr), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(nullptr, &action), ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_sticker_create(nullptr), ST_E_INVALIDARG);
  struct Case {
    const char* what;
    st_handle_t handle;
    int w, h, rotate, mirror, format;
    GLuint src, dst;
    st_result_t rc;
  } cases[] = {
      {"null handle", nullptr, kW, kH, 0, 0, 1, src_, dst_, ST_E_INVALIDARG},
      {"rotation", sticker_, kW, kH, 90, 0, 1, src_, dst_, ST_E_INVALIDARG},
      {"mirror", sticker_, kW, kH, 0, 1, 1, src_, dst_, ST_E_INVALIDARG},
      {"format", sticker_, kW, kH, 0, 0, 3, src_, dst_, ST_E_INVALIDARG},
      {"size 0", sticker_, 0, 0, 0, 0, 1, src_, dst_, ST_E_INVALIDARG},
      {"too high", sticker_, kW, 4097, 0, 0, 1, src_, dst_, ST_E_UNSUPPORTED},
      {"unknown destination", sticker_, kW, kH, 0, 0, 1, src_, 999999, ST_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(st_mobile_sticker_process_and_output_texture(c.handle, c.src, c.w, c.h, c.rotate, 0,
                                                           c.mirror, nullptr, nullptr, c.dst,
                                                           out.data(), c.format),
              c.rc)
        << c.what;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
  }
  // A filter handle is not a sticker handle, and a destroyed one is nothing.
  st_handle_t filter = nullptr;
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  EXPECT_EQ(st_mobile_sticker_change_package(filter, nullptr, nullptr), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_sticker_destroy(filter), ST_E_HANDLE);
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  st_handle_t dead = nullptr;
  ASSERT_EQ(st_mobile_sticker_create(&dead), ST_OK);
  ASSERT_EQ(st_mobile_sticker_destroy(dead), ST_OK);
  EXPECT_EQ(st_mobile_sticker_process_and_output_texture(dead, src_, kW, kH, 0, 0, 0, nullptr,
                                                         nullptr, dst_, out.data(), 1),
            ST_E_HANDLE);
  EXPECT_EQ(st_mobile_sticker_get_trigger_action(dead, &action), ST_E_HANDLE);
  EXPECT_STREQ(st_mobile_get_version(), "qoru effects 1.0.0");
  EXPECT_EQ(st_mobile_set_sse_only(1), ST_OK);
}

}  // namespace
}  // namespace effects

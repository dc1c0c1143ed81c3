// st_mobile_chain_process: what it refuses. Its picture is compared with the separate calls' on
// the real clip in src/vpp/effects_chain_test.cc; its state contract in gl_state_test.cc.
#include <string>
#include <vector>

#include "effects/st_mobile.h"
#include "effects/st_mobile_background.h"
#include "effects/testing/effects_testing.h"

namespace {

using effectstest::GlTest;

// Refusals of the whole list (order, repeats, unknown type, frame arguments) put one code on every
// step, while a bad handle fails only its own step and the others still make the frame.
TEST_F(GlTest, ChainRefusesBadStepListsWithOneCodeForEveryStep) {
  const int w = 32, h = 24;
  std::vector<uint8_t> ramp = effectstest::ColourRamp(w, h);
  GLuint src = effectstest::MakeTexture(w, h, ramp.data());
  GLuint dst = effectstest::MakeTexture(w, h, nullptr);
  st_handle_t beautify = nullptr, filter = nullptr, background = nullptr;
  ASSERT_EQ(st_mobile_beautify_create(&beautify), ST_OK);
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  ASSERT_EQ(st_mobile_background_create(QORU_SEGMENTATION_MODEL, &background), ST_OK);
  // The read-back is I420 at 32x24, matching the ST_PIX_FMT_YUV420P that every call below asks
  // for.
  std::vector<uint8_t> out(effects::gl::I420Size(w, h));
  const int B = ST_MOBILE_STEP_BEAUTIFY, F = ST_MOBILE_STEP_FILTER, G = ST_MOBILE_STEP_BACKGROUND;
  struct Case {
    const char* what;
    std::vector<st_mobile_chain_step_t> steps;
    int width;
    // `want` is both the call's return and each step's result. On a refusal, RunChain's `all`
    // writes the code into every step; on success, the prepare loop sets each live step to ST_OK.
    st_result_t want;
  } cases[] = {
      {"in order", {{B, beautify, 1}, {F, filter, 1}}, w, ST_OK},
      {"out of order", {{F, filter, 1}, {B, beautify, 1}}, w, ST_E_INVALIDARG},
      {"a type twice", {{F, filter, 1}, {F, filter, 1}}, w, ST_E_INVALIDARG},
      {"background first", {{G, background, 1}, {B, beautify, 1}}, w, ST_OK},
      {"background after beautify", {{B, beautify, 1}, {G, background, 1}}, w, ST_E_INVALIDARG},
      {"background twice", {{G, background, 1}, {G, background, 1}}, w, ST_E_INVALIDARG},
      {"unknown type", {{B, beautify, 1}, {7, filter, 1}}, w, ST_E_INVALIDARG},
      {"bad frame", {{B, beautify, 1}, {F, filter, 1}}, 0, ST_E_INVALIDARG},
      {"too wide", {{B, beautify, 1}, {F, filter, 1}}, 5000, ST_E_UNSUPPORTED},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "unknown type" is refused because SlotOf(7) gives -1, which is not above the previous slot.
    // Width 0 fails CheckFrameArgs as invalid, and 5000 fails it as unsupported.
    EXPECT_EQ(st_mobile_chain_process(c.steps.data(), static_cast<int>(c.steps.size()), src,
                                      c.width, h, nullptr, dst, out.data(), ST_PIX_FMT_YUV420P),
              c.want);
    for (const st_mobile_chain_step_t& s : c.steps) EXPECT_EQ(s.result, c.want);
  }
  // A step whose handle is not a live one of its kind fails alone; the others make the frame.
  struct Left {
    const char* what;
    std::vector<st_mobile_chain_step_t> steps;
    // In "both bad" no step is live, so RunChain returns the last step's own result, ST_E_HANDLE,
    // rather than ST_OK.
    st_result_t want, want_first, want_second;
  } left[] = {
      {"handle of another kind", {{B, filter, 1}, {F, filter, 1}}, ST_OK, ST_E_HANDLE, ST_OK},
      {"null handle", {{B, beautify, 1}, {F, nullptr, 1}}, ST_OK, ST_OK, ST_E_INVALIDARG},
      {"both bad", {{B, nullptr, 1}, {F, beautify, 1}}, ST_E_HANDLE, ST_E_INVALIDARG, ST_E_HANDLE},
      {"background of another kind", {{G, filter, 1}, {F, filter, 1}}, ST_OK, ST_E_HANDLE, ST_OK},
  };
  for (Left& c : left) {
    SCOPED_TRACE(c.what);
    // The count is fixed at 2 because every `left` case has exactly two steps.
    EXPECT_EQ(st_mobile_chain_process(c.steps.data(), 2, src, w, h, nullptr, dst, out.data(),
                                      ST_PIX_FMT_YUV420P),
              c.want);
    EXPECT_EQ(c.steps[0].result, c.want_first);
    EXPECT_EQ(c.steps[1].result, c.want_second);
  }
  st_mobile_chain_step_t one = {B, beautify, 1};
  // A count of 0 is refused by the first check, before the step is read.
  EXPECT_EQ(st_mobile_chain_process(&one, 0, src, w, h, nullptr, dst, out.data(), 1),
            ST_E_INVALIDARG);
  EXPECT_EQ(st_mobile_chain_process(nullptr, 1, src, w, h, nullptr, dst, out.data(), 1),
            ST_E_INVALIDARG);
  // The handles are destroyed only after the last call that uses them.
  EXPECT_EQ(st_mobile_background_destroy(background), ST_OK);
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  EXPECT_EQ(st_mobile_beautify_destroy(beautify), ST_OK);
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
}

}  // namespace

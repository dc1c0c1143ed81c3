// The GL state contract of st_mobile.h: every call that takes textures leaves the caller's state
// as it found it, and draws correctly whatever the caller had set (blending, scissor).
#include <functional>
#include <string>
#include <vector>

#include "effects/st_mobile.h"
#include "effects/st_mobile_background.h"
#include "effects/testing/effects_testing.h"

namespace {

using effectstest::GlTest;

// Everything the contract names, read back from GL.
struct State {
  // Each array holds one entry per texture unit 0 to 3, or the four viewport or scissor values,
  // matching the units Read visits and the counts Differences compares.
  GLint framebuffer, viewport[4], program, active_texture, textures_2d[4], textures_3d[4];
  GLint array_buffer, pack, unpack, blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha,
      scissor_box[4];
  GLboolean blend, scissor;

  // Per-unit bindings can only be read through glActiveTexture, so the active unit is read first
  // and put back after the loop; taking a snapshot therefore leaves unchanged the state it reads.
  static State Read() {
    State s{};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
    // Only units 0 to 3 are examined, so a binding changed on a higher unit does not show.
    for (int unit = 0; unit < 4; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.textures_2d[unit]);
      glGetIntegerv(GL_TEXTURE_BINDING_3D, &s.textures_3d[unit]);
    }
    glActiveTexture(static_cast<GLenum>(s.active_texture));
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.array_buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &s.pack);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpack);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend_src_rgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blend_dst_rgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_src_alpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_dst_alpha);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
    s.blend = glIsEnabled(GL_BLEND);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    return s;
  }
};

// Lists every element that differs, one line each as name[index] before -> after, and gives an
// empty string when the snapshots match. For example, a viewport of 1,2,5,6 read back as 0,0,96,64
// gives four lines, from viewport[0] 1 -> 0 to viewport[3] 6 -> 64.
std::string Differences(const State& a, const State& b) {
  std::string out;
  auto check = [&](const char* name, const GLint* x, const GLint* y, int n) {
    for (int i = 0; i < n; ++i) {
      if (x[i] != y[i]) {
        out += std::string(name) + "[" + std::to_string(i) + "] " + std::to_string(x[i]) + " -> " +
               std::to_string(y[i]) + "\n";
      }
    }
  };
  check("framebuffer", &a.framebuffer, &b.framebuffer, 1);
  check("viewport", a.viewport, b.viewport, 4);
  check("program", &a.program, &b.program, 1);
  check("active texture", &a.active_texture, &b.active_texture, 1);
  check("2-D texture", a.textures_2d, b.textures_2d, 4);
  check("3-D texture", a.textures_3d, b.textures_3d, 4);
  check("array buffer", &a.array_buffer, &b.array_buffer, 1);
  check("pack alignment", &a.pack, &b.pack, 1);
  check("unpack alignment", &a.unpack, &b.unpack, 1);
  check("blend src rgb", &a.blend_src_rgb, &b.blend_src_rgb, 1);
  check("blend dst rgb", &a.blend_dst_rgb, &b.blend_dst_rgb, 1);
  check("blend src alpha", &a.blend_src_alpha, &b.blend_src_alpha, 1);
  check("blend dst alpha", &a.blend_dst_alpha, &b.blend_dst_alpha, 1);
  check("scissor box", a.scissor_box, b.scissor_box, 4);
  // The two switches are reported by name only, without their values.
  if (a.blend != b.blend) out += "blend switch\n";
  if (a.scissor != b.scissor) out += "scissor switch\n";
  return out;
}

class GlStateTest : public GlTest {
 protected:
  // A colourful package part (opaque disc) and a filter that swaps red and blue.
  std::string StickerPackage() {
    // Builds a 32 by 32 RGBA frame in which pixels with x*x + y*y below 256 (side*side/4, a radius
    // of 16 around the centre) get green and alpha 255, while all others stay zero and fully
    // transparent.
    const int side = 32;
    std::vector<uint8_t> px(side * side * 4, 0);
    for (int i = 0; i < side * side; ++i) {
      int x = i % side - side / 2, y = i / side - side / 2;
      if (x * x + y * y < side * side / 4) px[i * 4 + 1] = px[i * 4 + 3] = 255;
    }
    // The manifest and the encoded frame are zipped into dir_, and the zip's path is returned for
    // change_package.
    return effectstest::WriteZip(
        dir_, "s.zip",
        {{"manifest.json",
          R"({"format":"qoru-sticker","version":1,"parts":[{"anchor":"face","scale":1,)"
          R"("frames":["f.png"]}]})"},
         {"f.png", effectstest::EncodePng(side, side, px.data())}});
  }
  std::string FilterModel() {
    // Writes a 2 by 2 by 2 cube with red changing fastest, each line giving the entry's own blue,
    // green and red as its red, green and blue. The pure-red entry (second line, b=0 g=0 r=1)
    // therefore reads 0 0 1, which is pure blue.
    std::string cube = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < 2; ++g)
        for (int r = 0; r < 2; ++r)
          cube += std::to_string(b) + " " + std::to_string(g) + " " + std::to_string(r) + "\n";
    return effectstest::WriteZip(
        dir_, "f.model",
        {{"manifest.json", R"({"format":"qoru-filter","version":1,"cube":"swap.cube"})"},
         {"swap.cube", cube}});
  }

  // Temporary folder that holds the zip and model files; the two helpers return paths inside it.
  testsupport::TempTree dir_{"gl_state_test"};
};

TEST_F(GlStateTest, ProcessCallsLeaveTheCallersStateAsTheyFoundIt) {
  const int w = 96, h = 64;
  std::vector<uint8_t> ramp = effectstest::ColourRamp(w, h);
  // src holds a colour ramp; dst starts without data and receives each call's drawing.
  GLuint src = effectstest::MakeTexture(w, h, ramp.data());
  GLuint dst = effectstest::MakeTexture(w, h, nullptr);

  st_handle_t beautify = nullptr, filter = nullptr, sticker = nullptr;
  ASSERT_EQ(st_mobile_beautify_create(&beautify), ST_OK);
  // Sets four beautify parameters to 0.8 each before any process call.
  for (int id : {ST_BEAUTIFY_SMOOTH_STRENGTH, ST_BEAUTIFY_CONTRAST_STRENGTH,
                 ST_BEAUTIFY_SHARPEN_STRENGTH, ST_BEAUTIFY_ENLARGE_EYE_RATIO}) {
    ASSERT_EQ(st_mobile_beautify_setparam(beautify, id, 0.8f), ST_OK);
  }
  ASSERT_EQ(st_mobile_gl_filter_create(&filter), ST_OK);
  // The string FilterModel returns lives until the end of this statement, so the path stays valid
  // for the whole set_style call.
  ASSERT_EQ(st_mobile_gl_filter_set_style(filter, FilterModel().c_str()), ST_OK);
  ASSERT_EQ(st_mobile_sticker_create(&sticker), ST_OK);
  ASSERT_EQ(st_mobile_sticker_change_package(sticker, StickerPackage().c_str(), nullptr), ST_OK);
  st_handle_t background = nullptr;
  // The background handle gets a matte before any draw by segmenting a uniform grey I420 frame of
  // the same 96 by 64 size, with every byte 128.
  ASSERT_EQ(st_mobile_background_create(QORU_SEGMENTATION_MODEL, &background), ST_OK);
  std::vector<uint8_t> i420(effects::gl::I420Size(w, h), 128);
  ASSERT_EQ(st_mobile_background_segment(background, i420.data(), ST_PIX_FMT_YUV420P, w, h, w),
            ST_OK);
  // One face with the rectangle {30, 14, 66, 54} and six points inside the frame; the last pixel
  // (95, 63), checked in the loop, lies outside that rectangle.
  st_mobile_human_action_t human{};
  human.face_count = 1;
  st_mobile_face_t& f = human.faces[0];
  f.id = 1;
  f.score = 1;
  f.rect = {30, 14, 66, 54};
  const float pts[6][2] = {{40, 28}, {56, 28}, {48, 36}, {48, 44}, {31, 31}, {65, 31}};
  for (int i = 0; i < 6; ++i) f.points[i] = {pts[i][0], pts[i][1]};

  // Every call writes its buffer output here, sized by I420Size for 96 by 64, and each loop pass
  // compares it with what dst's contents should give.
  std::vector<uint8_t> out(effects::gl::I420Size(w, h));
  // Each entry pairs a name, shown through SCOPED_TRACE, with a lambda that captures the handles,
  // textures and buffer by reference and runs one process call into dst and out.
  struct Call {
    const char* name;
    std::function<st_result_t()> run;
  } calls[] = {
      {"beautify",
       [&] {
         return st_mobile_beautify_process_and_output_texture(beautify, src, w, h, 0, &human, dst,
                                                              out.data(), 1, nullptr);
       }},
      {"filter",
       [&] {
         return st_mobile_gl_filter_process_texture_and_output_buffer(filter, src, w, h, dst,
                                                                      out.data(), 1);
       }},
      {"sticker",
       [&] {
         return st_mobile_sticker_process_and_output_texture(sticker, src, w, h, 0, 0, 0, &human,
                                                             nullptr, dst, out.data(), 1);
       }},
      {"background",
       [&] {
         return st_mobile_background_process_texture_and_output_buffer(background, src, w, h, dst,
                                                                       out.data(), 1);
       }},
      {"chain",
       [&] {
         // The steps are rebuilt on each run; this chain takes three of them, while the next entry
         // puts the background step first and passes four.
         st_mobile_chain_step_t steps[] = {{ST_MOBILE_STEP_BEAUTIFY, beautify, 0},
                                           {ST_MOBILE_STEP_FILTER, filter, 0},
                                           {ST_MOBILE_STEP_STICKER, sticker, 0}};
         return st_mobile_chain_process(steps, 3, src, w, h, &human, dst, out.data(), 1);
       }},
      {"chain with the background",
       [&] {
         st_mobile_chain_step_t steps[] = {{ST_MOBILE_STEP_BACKGROUND, background, 0},
                                           {ST_MOBILE_STEP_BEAUTIFY, beautify, 0},
                                           {ST_MOBILE_STEP_FILTER, filter, 0},
                                           {ST_MOBILE_STEP_STICKER, sticker, 0}};
         return st_mobile_chain_process(steps, 4, src, w, h, &human, dst, out.data(), 1);
       }},
  };

  // The caller's state: its own framebuffer, program, buffer and textures on every unit, blending
  // and a small scissor box on, odd alignments, texture unit 2 active.
  GLuint caller_tex[4] = {}, caller_3d = 0, fbo = 0, buffer = 0, program = 0;
  // Four 8 by 8 textures, one for each unit 0 to 3; caller_tex[0] also becomes fbo's colour
  // attachment.
  for (GLuint& t : caller_tex) t = effectstest::MakeTexture(8, 8, nullptr);
  glGenTextures(1, &caller_3d);
  glBindTexture(GL_TEXTURE_3D, caller_3d);
  // A 2 by 2 by 2 3-D texture, bound on unit 3 below, so the snapshot also holds a non-zero 3-D
  // binding.
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, caller_tex[0], 0);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  std::string err;
  // The caller's program uses the rectangle vertex shader and a fragment shader that writes white;
  // if the build fails, the test stops and prints err.
  ASSERT_TRUE(effects::gl::BuildProgram(effects::gl::kRectVertexShader,
                                        "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }",
                                        &program, &err))
      << err;
  glUseProgram(program);
  for (int unit = 0; unit < 4; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, caller_tex[unit]);
  }
  // Unit 3 also gets the 3-D texture, and unit 2 is then left active, so a reset to unit 0 or a
  // leftover binding on any unit shows in Differences.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_3D, caller_3d);
  glActiveTexture(GL_TEXTURE2);
  // A 5 by 6 viewport at (1, 2), unlike the 96 by 64 frame, so a call that sets its own viewport
  // and does not restore this one shows in Differences.
  glViewport(1, 2, 5, 6);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
  glEnable(GL_SCISSOR_TEST);
  // The scissor box covers only pixels (1, 1) to (2, 2), far from the corner checked after each
  // call.
  glScissor(1, 1, 2, 2);
  // Pack alignment 2 and unpack alignment 8 both differ from GL's default of 4, so a call that
  // changes either and leaves it changed shows.
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  // The source's own filters, which passes reading it texel for texel change for a while.
  const auto filters = [&] {
    // Reads src's minification and magnification filters through unit 0 and returns them as
    // min/mag in decimal, after restoring that unit's binding and the active unit, so the probe
    // itself changes nothing the snapshot holds.
    GLint active = 0, bound = 0, min = 0, mag = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, src);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glActiveTexture(static_cast<GLenum>(active));
    return std::to_string(min) + "/" + std::to_string(mag);
  };
  // Gives src the filters NEAREST and LINEAR (a minification filter unlike GL's default), then
  // rebinds caller_tex[0] on unit 0 and makes unit 2 active again, so the snapshot does not
  // include the setup's own binding of src.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, caller_tex[0]);
  glActiveTexture(GL_TEXTURE2);
  const std::string source_filters = filters();
  // The single snapshot that every call is compared with.
  const State before = State::Read();

  // The six calls run in turn on the same handles and textures and are all checked against the
  // same snapshot, so the checks' own state changes must be undone before the next call.
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(call.run(), ST_OK);
    EXPECT_EQ(Differences(before, State::Read()), "");
    // The filters on src must also be back as they were after each call.
    EXPECT_EQ(filters(), source_filters);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Drawn whole despite the caller's scissor box and blending: the output buffer is the
    // destination texture, and the far corner (a plain part of the ramp, outside the face and
    // the box) came through opaque.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Pack alignment is 4 for the two reads and goes back to 2 afterwards, and fbo is bound again,
    // so the state matches the snapshot when the next call starts.
    std::vector<uint8_t> expected = effectstest::ExpectedI420(dst, w, h);
    std::vector<uint8_t> pixels = effectstest::ReadTexture(dst, w, h);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    EXPECT_TRUE(expected == out);
    // The alpha of the last pixel (95, 63) sits at index (63 * 96 + 95) * 4 + 3 = 24575 in the
    // RGBA readback.
    EXPECT_EQ(pixels[(static_cast<size_t>(h - 1) * w + w - 1) * 4 + 3], 255);
  }

  // Returns the switches, alignments, program and bindings to defaults before the objects are
  // deleted; units are cleared from 3 down to 0, so unit 0 ends up active.
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int unit = 3; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
  }
  glDeleteProgram(program);
  glDeleteBuffers(1, &buffer);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(4, caller_tex);
  glDeleteTextures(1, &caller_3d);
  glDeleteTextures(1, &src);
  glDeleteTextures(1, &dst);
  // Each destroy must still answer ST_OK after the GL objects are gone.
  EXPECT_EQ(st_mobile_background_destroy(background), ST_OK);
  EXPECT_EQ(st_mobile_sticker_destroy(sticker), ST_OK);
  EXPECT_EQ(st_mobile_gl_filter_destroy(filter), ST_OK);
  EXPECT_EQ(st_mobile_beautify_destroy(beautify), ST_OK);
}

}  // namespace

/*
 * Sets up a test engine with indices 0 to 2 enabled and a "Film" filter on index 1, runs one
 * 640x481 frame through it three times, then writes input and output as raw planar files.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "vpp/testing/engine_fixture.h"
#include "vpp/testing/log_capture.h"
namespace qoru {
TEST(Scratch, Picture) {
  ASSERT_TRUE(vpptest::EnsureDisplay());
  vpptest::AppFolder app;
  vpptest::TestEngine e(app.dir());
  ASSERT_TRUE(e.Initialize(LaunchArguments()));
  for (int t : {0, 1, 2}) e.SetEnabled(t, true);
  e.SetParams(1, "{\"filter\":\"Film\"}");
  vpptest::I420Frame in = vpptest::Astronaut(640, 481, 700, 360);
  vpptest::I420Frame out(640, 481, 700, 360);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vpptest::Process(&e, in, &out));
  auto dump = [](const vpptest::I420Frame& f, const char* path) {
    FILE* fp = fopen(path, "wb");
    // Only `width` bytes of each row are written, skipping the stride's padding, so the file holds
    // the Y, U and V planes packed one after another.
    for (int r = 0; r < f.height; ++r) fwrite(&f.y[r * f.stride_y], 1, f.width, fp);
    for (int r = 0; r < f.ch(); ++r) fwrite(&f.u[r * f.stride_c], 1, f.cw(), fp);
    for (int r = 0; r < f.ch(); ++r) fwrite(&f.v[r * f.stride_c], 1, f.cw(), fp);
    fclose(fp);
  };
  dump(in, "/tmp/eng_in.yuv");
  dump(out, "/tmp/eng_out.yuv");
}
}

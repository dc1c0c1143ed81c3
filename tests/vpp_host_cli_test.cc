// The vpp-host program as a user runs it: bad command lines, a Y4M stream through its standard
// streams (the ffmpeg | vpp-host | ffplay road), and a still made into a clip of PNGs; each
// against the real qoru_vpp in a private copy of its application folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/test_support.h"
#include "tools/vpp_host/video_io.h"

namespace {

namespace fs = std::filesystem;
using vpphost::I420Image;

class VppHostCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::SetPrivateXdgEnv(tmp_.path());
    app_ = tmp_.path() / "app";
    fs::copy(QORU_VPP_APP_DIR, app_, fs::copy_options::recursive);
  }

  // Runs vpp-host with `args` (through /bin/sh when `shell` redirections are given, placed after
  // the arguments); the exit code, and its standard error in *err.
  int Run(const std::vector<std::string>& args, std::string* err, const std::string& shell = "") {
    std::vector<std::string> argv = {QORU_VPP_HOST, "--vpp", (app_ / "qoru_vpp").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!shell.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "\"$@\" " + shell, "sh"});
    testsupport::ChildOptions o;
    o.stderr_path = (tmp_.path() / "stderr.txt").string();
    testsupport::Child child;
    EXPECT_TRUE(child.Start(argv, o));
    int code = child.Wait(std::chrono::seconds(120));
    *err = testsupport::ReadFile(o.stderr_path);
    return code;
  }

  testsupport::TempTree tmp_{"vpp_host_cli"};
  fs::path app_;
};

TEST_F(VppHostCliTest, BadCommandLinesAreRefusedWithTheReason) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--frames"}, "bad or missing value for --frames"},
      {{"--size", "0x10"}, "bad or missing value for --size"},
      {{"--size", "4097x2"}, "bad or missing value for --size"},  // over what qoru_vpp takes
      {{"--focus", "1.5,0.2"}, "bad or missing value for --focus"},
      {{"--focus", "0.5"}, "bad or missing value for --focus"},
      {{"--headroom", "-1"}, "bad or missing value for --headroom"},
      {{"--in", "a.y4m", "--png", "b.png"}, "--in and --png exclude each other"},
      {{"--png", "/nonexistent/still.png"}, "/nonexistent/still.png"},
      // A picture folder that cannot be made (a file stands in its way).
      {{"--png", QORU_ASSET_CACHE "/astronaut.png", "--png-out", "/dev/null/pngs"},
       "cannot make folder /dev/null/pngs"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(Run(c.args, &err), 2) << c.args[0];
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(err.find("qoru_vpp exit code"), std::string::npos) << err;  // nothing was started
  }
}

TEST_F(VppHostCliTest, Y4mThroughTheStandardStreamsTakesTheFilter) {
  // Three frames of a strongly coloured pattern, odd sizes on purpose.
  fs::path in = tmp_.path() / "in.y4m", out = tmp_.path() / "out.y4m";
  FILE* f = fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  vpphost::Y4mWriter writer;
  std::string err;
  ASSERT_TRUE(writer.Open(f, 97, 63, 25, 1, &err)) << err;
  for (int i = 0; i < 3; ++i) {
    I420Image frame;
    frame.Resize(97, 63);
    for (size_t k = 0; k < frame.y.size(); ++k) frame.y[k] = static_cast<uint8_t>(60 + k % 120);
    std::fill(frame.u.begin(), frame.u.end(), 70);
    std::fill(frame.v.begin(), frame.v.end(), 190);
    ASSERT_TRUE(writer.Write(frame, &err)) << err;
  }
  fclose(f);

  std::string log;
  ASSERT_EQ(Run({"--cmd", "setenabled##1##1", "--cmd", R"(setparams##1##{"filter":"Mono"})",
                 "--settle-ms", "2000", "--out", "-", "--quiet"},
                &log, "< '" + in.string() + "' > '" + out.string() + "'"),
            0)
      << log;
  FILE* r = fopen(out.c_str(), "rb");
  ASSERT_NE(r, nullptr);
  vpphost::Y4mReader reader;
  ASSERT_TRUE(reader.Open(r, &err)) << err;
  EXPECT_EQ(reader.width(), 97);
  EXPECT_EQ(reader.height(), 63);
  EXPECT_EQ(reader.fps_num(), 25);
  int frames = 0;
  I420Image frame;
  while (reader.Next(&frame, &err)) {
    // Mono, and no colour left, from the second frame on: a style chosen by command shows from
    // the frame after the one that picked it up. (The settle time above lets the pre-processor
    // take the commands before the first frame; the protocol has no acknowledgement.)
    if (++frames == 1) continue;
    for (uint8_t u : frame.u) ASSERT_NEAR(u, 128, 4) << "frame " << frames;
    for (uint8_t v : frame.v) ASSERT_NEAR(v, 128, 4) << "frame " << frames;
  }
  fclose(r);
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_EQ(frames, 3);
}

// The picture folders are made when missing (nested ones too).
TEST_F(VppHostCliTest, StillWithHeadroomBecomesAClipOfPngs) {
  std::string astronaut = QORU_ASSET_CACHE "/astronaut.png";
  ASSERT_TRUE(fs::exists(astronaut)) << astronaut;
  fs::path before = tmp_.path() / "before", after = tmp_.path() / "pictures" / "after";
  std::string err;
  ASSERT_EQ(Run({"--png", astronaut, "--size", "160x90", "--frames", "4", "--headroom", "0.35",
                 "--focus", "0.5,0.18", "--before-out", before.string(), "--png-out",
                 after.string(), "--png-every", "2"},
                &err),
            0)
      << err;
  // Statistics and the pre-processor's exit code on standard error.
  EXPECT_NE(err.find("4 frames 160x90"), std::string::npos) << err;
  EXPECT_NE(err.find("qoru_vpp exit code 0"), std::string::npos) << err;
  for (const char* name : {"before/before_0000.png", "before/before_0002.png",
                           "pictures/after/after_0000.png", "pictures/after/after_0002.png"}) {
    vpphost::RgbaImage png;
    ASSERT_TRUE(vpphost::ReadPng((tmp_.path() / name).string(), &png, &err)) << name << err;
    EXPECT_EQ(png.width, 160);
    EXPECT_EQ(png.height, 90);
  }
  EXPECT_FALSE(fs::exists(after / "after_0001.png"));
  // No effect on: what comes back is what went in.
  vpphost::RgbaImage a, b;
  ASSERT_TRUE(vpphost::ReadPng((before / "before_0002.png").string(), &a, &err));
  ASSERT_TRUE(vpphost::ReadPng((after / "after_0002.png").string(), &b, &err));
  EXPECT_EQ(a.pixels, b.pixels);
}

}  // namespace

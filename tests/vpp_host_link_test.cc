// The real qoru_vpp in a private copy of its application folder, driven by a host that makes the
// semaphores and the frame area, as a client does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "effects/nn/testing/conv_chain.h"
#include "platform/child_process.h"
#include "platform/named_pipe.h"
#include "tools/vpp_host/host_session.h"
#include "tools/vpp_host/video_io.h"

namespace {

namespace fs = std::filesystem;
using vpphost::HostNames;
using vpphost::HostSession;
using vpphost::I420Image;

constexpr int kStartMs = 60000;  // generous: GL set-up and model loading on a loaded machine
constexpr int kFrameMs = 30000;

class VppLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::SetPrivateXdgEnv(tmp_.path());
    app_ = tmp_.path() / "app";
    fs::copy(QORU_VPP_APP_DIR, app_, fs::copy_options::recursive);
    names_ = vpphost::MakeHostNames();
  }

  std::string Vpp() const { return (app_ / "qoru_vpp").string(); }

  // Creates the objects, starts qoru_vpp with them (and `pid` as host id when not 0), waits
  // until it is ready and connects to its pipe.
  void Start(HostSession* s, int pid) {
    std::string err;
    ASSERT_TRUE(s->Create(names_, qoru::kFrameAreaSize, &err)) << err;
    ASSERT_TRUE(s->Launch(Vpp(), vpphost::VppArguments(names_, pid), false, &err)) << err;
    ASSERT_TRUE(s->WaitStartRelease(kStartMs, &err)) << err << "\n" << Log();
    ASSERT_TRUE(s->ConnectPipe(kStartMs, &err)) << err;
  }

  void Send(HostSession* s, const std::string& cmd) {
    std::string err;
    ASSERT_TRUE(s->Send(cmd, &err)) << err;
  }

  // Sends commands, then waits until the log shows the last of them handled.
  void SendAndWait(HostSession* s, const std::vector<std::string>& cmds, const std::string& mark) {
    int before = LogCount(mark);
    for (const auto& c : cmds) Send(s, c);
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return LogCount(mark) > before; }, std::chrono::seconds(20)))
        << mark << "\n"
        << Log();
  }

  int Exit(HostSession* s) {
    int code = 1000;
    EXPECT_TRUE(s->WaitExit(kStartMs, &code)) << Log();
    return code;
  }

  // The run's log file (one per run; the last one when there were several).
  std::string Log() const {
    fs::path dir = tmp_.path() / "data" / "qoru" / "log";
    std::string text;
    if (!fs::exists(dir)) return text;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) text += testsupport::ReadFile(f);
    return text;
  }
  int LogCount(const std::string& s) const {
    std::string t = Log();
    int n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  }

  static I420Image Astronaut(int w, int h, int index = 0) {
    vpphost::RgbaImage rgba;
    std::string err;
    EXPECT_TRUE(vpphost::ReadPng(std::string(QORU_ASSET_CACHE) + "/astronaut.png", &rgba, &err))
        << err;
    I420Image still, frame;
    vpphost::RgbaToI420(rgba, &still);
    vpphost::ClipFrame(still, w, h, index, 30, &frame);
    return frame;
  }

  // Mean absolute difference of the luma planes.
  static double LumaDiff(const I420Image& a, const I420Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.y.size(); ++i) sum += std::abs(a.y[i] - b.y[i]);
    return sum / a.y.size();
  }
  static double ChromaDiff(const I420Image& a, const I420Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.u.size(); ++i)
      sum += std::abs(a.u[i] - b.u[i]) + std::abs(a.v[i] - b.v[i]);
    return sum / a.u.size();
  }

  // One frame through: input written, output planes pre-filled with `fill`, exchanged, read.
  I420Image RoundTrip(HostSession* s, const I420Image& in, uint8_t fill = 0x5A) {
    s->PutFrame(in, false);
    s->FillOutput(fill);
    std::string err;
    double ms;
    EXPECT_TRUE(s->Exchange(kFrameMs, &ms, &err)) << err;
    I420Image out;
    s->GetOutput(&out);
    return out;
  }

  static bool AllBytes(const I420Image& f, uint8_t v) {
    for (auto* p : {&f.y, &f.u, &f.v}) {
      for (uint8_t b : *p) {
        if (b != v) return false;
      }
    }
    return true;
  }

  testsupport::TempTree tmp_{"vpp_link"};
  fs::path app_;
  HostNames names_;
};

TEST_F(VppLinkTest, ReadinessFramesUntouchedWithoutEffectsQuitAndTheSecondStartRelease) {
  HostSession s;
  Start(&s, getpid());
  EXPECT_EQ(s.start_semaphore().Value(), 0);  // the ready release was taken by the wait
  I420Image in = Astronaut(320, 180);
  // Every read release is answered, and without an effect the output planes stay as they were.
  for (int i = 0; i < 5; ++i) {
    I420Image out = RoundTrip(&s, in, static_cast<uint8_t>(0x40 + i));
    EXPECT_TRUE(AllBytes(out, static_cast<uint8_t>(0x40 + i))) << "frame " << i;
  }
  EXPECT_EQ(s.write_semaphore().Value(), 0);
  Send(&s, "quit");
  std::string err;
  EXPECT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err;  // the second release: ended
  EXPECT_EQ(Exit(&s), 0);

  std::string log = Log();
  for (const char* line :
       {"Qoru Video PreProcessor Module start...", "Qoru Video PreProcessor start",
        "Original CLI:--sem_read=", "Current process id : ", "Create semaphore with [",
        "SenstimeWrapper InitInternal with [sem_read = ",
        "Time for SenstimeWrapperWin::InitInternal: ", "Check host process(", "Create named pipe[",
        "Success connect to named pipe [", "<--[quit]",
        "Receive quit command from parent process, quit process.", "Disconnect and close pipe",
        "Pipe thread exit", "SenstimeWrapper work loop ended",
        "Qoru Video PreProcessor Module exit..."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // One file per run with the start time in its name; every line in the program's format.
  fs::path dir = tmp_.path() / "data" / "qoru" / "log";
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_TRUE(std::regex_match(e.path().filename().string(),
                                 std::regex(R"(qoru_vpp_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")));
  }
  EXPECT_EQ(files, 1);
  std::regex line_format(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d+\|[a-z_0-9]+\.cc\|\d+\|(INFO|ERROR) : .*)");
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    EXPECT_TRUE(std::regex_match(l, line_format)) << l;
  }
}

TEST_F(VppLinkTest, IncompleteCommandLinesEndWithMinusOneAndNoRelease) {
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  std::vector<std::string> full = vpphost::VppArguments(names_, 0);
  std::vector<std::vector<std::string>> cases = {{}};
  for (size_t drop = 0; drop < full.size(); ++drop) {
    std::vector<std::string> args = full;
    args.erase(args.begin() + drop);
    cases.push_back(args);
  }
  cases.push_back(full);
  cases.back().push_back("--pipe=");  // the later empty value wins
  cases.push_back(full);
  cases.back()[0] = "sem_read=" + names_.sem_read;  // without dashes: ignored
  for (const auto& args : cases) {
    HostSession run;
    ASSERT_TRUE(run.Launch(Vpp(), args, false, &err)) << err;
    EXPECT_EQ(Exit(&run), -1) << testing::PrintToString(args);
  }
  EXPECT_EQ(s.start_semaphore().Value(), 0);
  EXPECT_EQ(LogCount("no CLI"), 1);
  EXPECT_EQ(LogCount("Missing one or more command line params"), 7);
}

TEST_F(VppLinkTest, FailedInitialisationEndsWithZeroAndOneStartRelease) {
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  HostNames wrong = names_;
  wrong.mapping += "-missing";
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(wrong, 0), false, &err)) << err;
  EXPECT_EQ(Exit(&s), 0);
  EXPECT_EQ(s.start_semaphore().Value(), 1);  // released once: at the end, not as ready
  EXPECT_EQ(LogCount("Failed to open share memory! reason="), 1);
  EXPECT_EQ(LogCount("Qoru Video PreProcessor Module exit..."), 1);
}

TEST_F(VppLinkTest, AMappingTooSmallForTheViewStillAnswersEveryFrame) {
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, 1 << 20, &err)) << err;
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, getpid()), false, &err)) << err;
  ASSERT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err;
  ASSERT_TRUE(s.ConnectPipe(kStartMs, &err)) << err;
  SendAndWait(&s, {"setenabled##1##1"}, "SetEnabled, type:1");
  I420Image in = Astronaut(64, 36);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AllBytes(RoundTrip(&s, in, 0x33), 0x33));
  EXPECT_EQ(LogCount("Failed to map view of share memory"), 1);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
}

TEST_F(VppLinkTest, EachEffectSwitchedOnByCommandsChangesTheAstronaut) {
  HostSession s;
  Start(&s, getpid());
  I420Image in = Astronaut(640, 360, 5);

  // Filter, with single separators; a named style.
  SendAndWait(&s, {"setenabled#1#1", "setparams##1##{\"filter\":\"Mono\"}"},
              "Want to set filter : Mono");
  RoundTrip(&s, in);  // the new style applies from the frame after the one that takes it
  I420Image filtered = RoundTrip(&s, in);
  EXPECT_FALSE(AllBytes(filtered, 0x5A));
  EXPECT_GT(LumaDiff(filtered, in) + ChromaDiff(filtered, in), 1.0);
  SendAndWait(&s, {"setenabled##1##0"}, "SetEnabled, type:1, enabled =0");
  EXPECT_TRUE(AllBytes(RoundTrip(&s, in), 0x5A));  // off again: untouched

  // Beautify alone, strong smoothing and whitening.
  SendAndWait(
      &s,
      {"setenabled##0##1",
       "setparams##0##{\"beautify\":{\"st_whiten_strength\":100,\"st_smooth_strength\":100}}"},
      "Set new params: ");
  RoundTrip(&s, in);
  I420Image beautified = RoundTrip(&s, in);
  EXPECT_GT(LumaDiff(beautified, in), 0.3);
  EXPECT_LT(LumaDiff(beautified, in), 40);
  SendAndWait(&s, {"setenabled##0##0"}, "SetEnabled, type:0, enabled =0");

  // Sticker alone: drawn over the face, the rest of the frame unchanged.
  SendAndWait(&s, {"setenabled##2##1", "setparams##2##{\"sticker\":1}"}, "Want to set sticker");
  RoundTrip(&s, in);
  I420Image stickered = RoundTrip(&s, in);
  EXPECT_GT(LumaDiff(stickered, in), 0.3);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
  // The switches were written back into the private copy of the configuration file.
  std::string config = testsupport::ReadFile(app_ / "vppres" / "VppConfig.xml");
  EXPECT_NE(config.find("Modified=\"true\""), std::string::npos) << config;
  EXPECT_NE(config.find("st_whiten_strength\">100<"), std::string::npos) << config;
}

TEST_F(VppLinkTest, TheBackgroundIsKindThreeAndUnusedItLoadsNothing) {
  HostSession s;
  Start(&s, getpid());
  I420Image in = Astronaut(640, 360, 5);

  // Kinds above 3 are logged and change nothing; a host that never sends kind 3 runs without
  // the segmentation model.
  SendAndWait(&s, {"setenabled##4##1", "setparams##4##{\"background\":{\"mode\":\"blur\"}}"},
              "Want to set params, tpye=4");
  EXPECT_TRUE(AllBytes(RoundTrip(&s, in), 0x5A));
  SendAndWait(&s, {"setenabled##1##1"}, "SetEnabled, type:1, enabled =1");
  RoundTrip(&s, in);
  SendAndWait(&s, {"setenabled##1##0"}, "SetEnabled, type:1, enabled =0");
  EXPECT_EQ(LogCount("st_mobile_background"), 0) << Log();

  SendAndWait(
      &s,
      {"setenabled##3##1", "setparams##3##{\"background\":{\"mode\":\"blur\",\"strength\":100}}"},
      "Success set background: mode=blur, strength=100");
  RoundTrip(&s, in);
  I420Image blurred = RoundTrip(&s, in);
  EXPECT_FALSE(AllBytes(blurred, 0x5A));
  EXPECT_GT(LumaDiff(blurred, in), 1.0);
  SendAndWait(&s,
              {"setparams##3##{\"background\":{\"mode\":\"image\",\"name\":\"Nowhere\"}}",
               "setparams##3##{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}"},
              "Success set background: mode=image");
  EXPECT_EQ(LogCount("ERROR : Want to set background [Nowhere] but not found"), 1) << Log();
  RoundTrip(&s, in);
  I420Image replaced = RoundTrip(&s, in);
  EXPECT_GT(LumaDiff(replaced, blurred), 1.0);
  SendAndWait(&s, {"setenabled##3##0"}, "SetEnabled, type:3, enabled =0");
  EXPECT_TRUE(AllBytes(RoundTrip(&s, in), 0x5A));
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
  std::string config = testsupport::ReadFile(app_ / "vppres" / "VppConfig.xml");
  EXPECT_NE(config.find("<st_background Enabled=\"No\" Modified=\"true\" Mode=\"image\" "
                        "Strength=\"100\">"),
            std::string::npos)
      << config;
  EXPECT_NE(config.find("<Item Name=\"Study\" File=\"study.png\" Selected=\"Yes\"/>"),
            std::string::npos)
      << config;
}

TEST_F(VppLinkTest, OddHeightAndBadHeadersAmongGoodFrames) {
  HostSession s;
  Start(&s, getpid());
  SendAndWait(&s, {"setenabled##1##1", "setparams##1##{\"filter\":\"Warm\"}"},
              "Want to set filter");
  I420Image odd = Astronaut(640, 481);
  RoundTrip(&s, odd);
  // Every byte of the three output planes was written, the last of the 241 chroma rows included:
  // none keeps both of two different pre-fills.
  I420Image zero = RoundTrip(&s, odd, 0x00), full = RoundTrip(&s, odd, 0xFF);
  ASSERT_EQ(zero.u.size(), 320u * 241u);
  int untouched = 0;
  for (auto plane : {&I420Image::y, &I420Image::u, &I420Image::v}) {
    for (size_t i = 0; i < (zero.*plane).size(); ++i) {
      untouched += (zero.*plane)[i] == 0x00 && (full.*plane)[i] == 0xFF ? 1 : 0;
    }
  }
  EXPECT_EQ(untouched, 0);
  EXPECT_LT(LumaDiff(zero, odd), 40);

  // Runs of bad headers: answered, not processed, one log line per run.
  // 4097x2 fits the area but is over the side the effects take.
  qoru::FrameHeader bad_headers[] = {{0, 480, 640, 320, 320},      {640, 480, 639, 320, 320},
                                     {4097, 2, 4097, 2049, 2049},  {-640, 480, 640, 320, 320},
                                     {1920, 1440, 1920, 960, 960}, {640, 480, 640, -1, 320}};
  std::string err;
  double ms;
  for (const auto& h : bad_headers) {
    s.PutHeader(h);
    EXPECT_TRUE(s.Exchange(kFrameMs, &ms, &err)) << err;
  }
  I420Image good = Astronaut(320, 240);
  EXPECT_FALSE(AllBytes(RoundTrip(&s, good), 0x5A));
  s.PutHeader(bad_headers[0]);
  EXPECT_TRUE(s.Exchange(kFrameMs, &ms, &err)) << err;
  EXPECT_FALSE(AllBytes(RoundTrip(&s, good), 0x5A));
  EXPECT_EQ(LogCount("Frame not processed, bad header"), 2) << Log();
  EXPECT_EQ(LogCount("Frame not processed, bad header (width or height is not positive)"), 2);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
}

TEST_F(VppLinkTest, OverlongMessagesAreDroppedWholeAndTheNextOneWorks) {
  HostSession s;
  Start(&s, getpid());
  // 2048 bytes do not fit with the terminator; "quit" inside must not act.
  Send(&s, "setenabled##1##1" + std::string(2048 - 16 - 4, ' ') + "quit");
  Send(&s, std::string(100000, 'q'));
  std::string ok = "setenabled##2##1" + std::string(2047 - 16, ' ');
  SendAndWait(&s, {ok}, "SetEnabled, type:2");
  EXPECT_EQ(LogCount("SetEnabled, type:1"), 0);
  EXPECT_EQ(LogCount("bytes or more dropped"), 2);
  // Garbage and unknown commands change nothing and end nothing.
  SendAndWait(&s,
              {std::string("\x01\x02\nfake|line", 13), "setparams##", "setenabled##x##y##z",
               "setparams##0##{not json", "hello"},
              "<--[hello]");
  EXPECT_EQ(LogCount("\nfake|line"), 0);  // control bytes do not start log lines
  I420Image in = Astronaut(64, 64);
  RoundTrip(&s, in);
  EXPECT_TRUE(s.running());
  Send(&s, "force_quit");
  EXPECT_EQ(Exit(&s), 0);
  EXPECT_EQ(LogCount("Warning: receive force quit message"), 1);
}

TEST_F(VppLinkTest, QuitActsAtOnceBehindAQueueOfStickerChanges) {
  HostSession s;
  Start(&s, getpid());
  // Each change reads a sticker package: together far longer than the pipe takes to read.
  constexpr int kChanges = 300;
  Send(&s, "setenabled##2##1");
  for (int i = 0; i < kChanges; ++i) {
    Send(&s, "setparams##2##{\"sticker\":" + std::to_string(i % 3) + "}");
  }
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
  EXPECT_EQ(LogCount("Receive quit command from parent process, quit process."), 1);
  EXPECT_EQ(LogCount("Effect commands dropped at the end: "), 1) << Log();
  EXPECT_LT(LogCount("Success set sticker"), kChanges);
}

TEST_F(VppLinkTest, EveryWayOfEnding) {
  struct Case {
    const char* name;
    std::string message;  // empty: the host closes its end of the pipe
    const char* logged;
  } cases[] = {
      {"quit", "quit", "Receive quit command from parent process, quit process."},
      {"force_quit", "force_quit", "Warning: receive force quit message"},
      {"quit inside a text", "please do quit now", "Receive quit command from parent process"},
      {"host closes the pipe", "", "Connected pipe was broken, exit pipe thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    names_ = vpphost::MakeHostNames();
    HostSession s;
    Start(&s, getpid());
    int before = LogCount(c.logged);
    if (c.message.empty()) {
      s.ClosePipe();
    } else {
      Send(&s, c.message);
    }
    EXPECT_EQ(Exit(&s), 0);
    EXPECT_EQ(LogCount(c.logged), before + 1);
  }
  EXPECT_EQ(LogCount("Warning: pipe was broken, cannot read any data from host process"), 1);
}

TEST_F(VppLinkTest, WatchdogEndsThePreProcessorWhenTheHostDies) {
  // The "host" is a process of its own that never connects; it dies after readiness.
  platform::ChildProcess host;
  std::string err;
  ASSERT_TRUE(host.Start({"/bin/sleep", "600"}, false, &err)) << err;
  HostSession s;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, host.pid()), false, &err)) << err;
  ASSERT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err;
  host.Kill();
  int code;
  ASSERT_TRUE(host.Wait(-1, &code));
  // Within about 3 s; the bound is generous for a loaded machine.
  EXPECT_TRUE(s.WaitExit(30000, &code)) << Log();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(
      LogCount("### NOT FOUND host process (" + std::to_string(host.pid()) + "), died with it"), 1);
  EXPECT_EQ(LogCount("Warning: receive force quit message"), 1);
}

TEST_F(VppLinkTest, AHostIdAlreadyGoneEndsRightAfterInitialisation) {
  platform::ChildProcess gone;
  std::string err;
  ASSERT_TRUE(gone.Start({"/bin/true"}, false, &err)) << err;
  int code;
  ASSERT_TRUE(gone.Wait(-1, &code));
  HostSession s;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, gone.pid()), false, &err)) << err;
  // The stop comes during initialisation, before the pipe thread starts: the loop still ends.
  EXPECT_TRUE(s.WaitExit(kStartMs, &code)) << Log();
  EXPECT_EQ(code, 0);
  std::string log = Log();
  EXPECT_NE(log.find("### NOT FOUND host process ("), std::string::npos);
  EXPECT_NE(log.find("Qoru video pre-processor initialize done"), std::string::npos) << log;
  EXPECT_NE(log.find("SenstimeWrapper work loop ended"), std::string::npos);
}

TEST_F(VppLinkTest, WithoutAHostIdNoWatchdogRuns) {
  HostSession s;
  Start(&s, 0);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
  EXPECT_EQ(LogCount("Check host process("), 0);
}

TEST_F(VppLinkTest, EmptyMessagesAreReadAgainAndEndNothing) {
  HostSession s;
  Start(&s, getpid());
  // Keep-alives: zero-length packets, one after another and between commands.
  Send(&s, "");
  Send(&s, "");
  SendAndWait(&s, {"setenabled##1##1", "", "setparams##1##{\"filter\":\"Warm\"}"},
              "Want to set filter");
  I420Image in = Astronaut(160, 120);
  RoundTrip(&s, in);
  EXPECT_FALSE(AllBytes(RoundTrip(&s, in), 0x5A));
  EXPECT_TRUE(s.running());
  EXPECT_EQ(LogCount("Connected pipe was broken"), 0);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
}

// A valid but heavy segmentation network in place of the shipped one (600 convolutions at 512 x
// 512: its trial run took a minute and more, under the engine's lock on the frame thread, and
// held up the frames of every effect, "quit" and the end signals): refused while it is built,
// off the frame thread; meanwhile the filter's frames are answered, and an end signal that comes
// during the load ends the run at once.
TEST_F(VppLinkTest, AHeavySegmentationModelHoldsUpNoFrameAndNoEnd) {
  testsupport::WriteFile(
      app_ / "vppres/models/selfie_segmentation.model",
      ziptest::ZipBytes({{"manifest.json",
                          R"({"format":"qoru-segmentation-model","version":1,"square":"n.tflite"})"},
                         {"n.tflite", tflitetest::ConvChain(512, 32, 600)}}));
  const I420Image in = Astronaut(320, 240);
  for (bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "SIGTERM during the load" : "quit after it");
    names_ = vpphost::MakeHostNames();
    const int reasons = LogCount("multiply-adds a run");
    HostSession s;
    Start(&s, 0);
    SendAndWait(&s, {"setenabled##1##1", "setenabled##3##1"}, "SetEnabled, type:3, enabled =1");
    for (int i = 0; i < 3; ++i) {
      I420Image out = RoundTrip(&s, in);
      EXPECT_FALSE(AllBytes(out, 0x5A));  // the filter's picture
    }
    if (by_signal) {
      ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
      EXPECT_EQ(Exit(&s), 0);
      continue;
    }
    // The library's reason (the first run's abandoned load may have logged it as well).
    const char kReason[] = "multiply-adds a run, more than the 500 million allowed";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogCount(kReason) > reasons; },
                                       std::chrono::seconds(60)))
        << Log();
    RoundTrip(&s, in);  // the failure is taken over by a frame, and logged
    EXPECT_EQ(LogCount("ERROR : st_mobile_background_create return fail code:-6"), 1) << Log();
    Send(&s, "quit");
    EXPECT_EQ(Exit(&s), 0);
  }
}

TEST_F(VppLinkTest, EndSignalsEndInOrderAsAfterQuit) {
  struct Case {
    int signo;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int signo = c.signo;
    names_ = vpphost::MakeHostNames();
    HostSession s;
    Start(&s, getpid());
    I420Image in = Astronaut(160, 120);
    RoundTrip(&s, in);  // the write semaphore's first count is taken
    std::string pipe_path;
    ASSERT_TRUE(platform::PipeSocketPath(names_.pipe, &pipe_path));
    ASSERT_TRUE(fs::exists(pipe_path));
    // A frame waits when the signal comes: it is answered.
    s.PutFrame(in, false);
    std::string err;
    ASSERT_TRUE(s.read_semaphore().Release(1, &err)) << err;
    ASSERT_EQ(kill(s.pid(), signo), 0);
    EXPECT_EQ(s.write_semaphore().Wait(kFrameMs), platform::SemaphoreWait::kAcquired) << Log();
    EXPECT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err;  // the last release
    EXPECT_EQ(Exit(&s), 0);
    EXPECT_FALSE(fs::exists(pipe_path));
    std::string log = Log();
    size_t at = log.rfind(std::string("Receive ") + c.name + ", quit process.");
    ASSERT_NE(at, std::string::npos) << log;
    // The log went on to its last line after the signal.
    EXPECT_NE(log.find("Qoru Video PreProcessor Module exit...", at), std::string::npos);
  }
  EXPECT_EQ(LogCount("Receive SIGTERM, quit process."), 1);
  EXPECT_EQ(LogCount("Receive SIGINT, quit process."), 1);
  EXPECT_EQ(LogCount("Receive SIGHUP, quit process."), 1);
}

TEST_F(VppLinkTest, AFrameAreaShrunkByTheHostIsRefusedLikeABadHeader) {
  HostSession s;
  Start(&s, getpid());
  SendAndWait(&s, {"setenabled##1##1", "setparams##1##{\"filter\":\"Mono\"}"},
              "Want to set filter");
  I420Image in = Astronaut(320, 240);
  RoundTrip(&s, in);
  std::string shm = "/" + names_.mapping;
  int fd = shm_open(shm.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // The frame needs about 230,000 bytes: cut into its planes, into its header, to nothing.
  for (off_t size : {100000, 20, 0}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(ftruncate(fd, size), 0);
    std::string err;
    double ms;
    EXPECT_TRUE(s.Exchange(kFrameMs, &ms, &err)) << err;
    EXPECT_TRUE(s.running());
    // Grown again, the next frame is processed.
    ASSERT_EQ(ftruncate(fd, qoru::kFrameAreaSize), 0);
    EXPECT_FALSE(AllBytes(RoundTrip(&s, in), 0x5A));
  }
  close(fd);
  EXPECT_EQ(LogCount("Frame not processed, bad header"), 3);
  EXPECT_EQ(LogCount("the frame area shrank to"), 2);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
}

TEST_F(VppLinkTest, AStandardOutputNobodyReadsDoesNotStallThePipeThread) {
  // A settings file that does not load: every command prints the load error. Standard output is
  // a FIFO that we hold open and never read; it is full after about 900 such lines.
  testsupport::WriteFile(app_ / "vppres" / "VppConfig.xml", "<broken>");
  std::string fifo = (tmp_.path() / "stdout.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int hold = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >'" + fifo + "'", Vpp()};
  for (const std::string& a : vpphost::VppArguments(names_, getpid())) args.push_back(a);
  ASSERT_TRUE(s.Launch("/bin/sh", args, false, &err)) << err;
  ASSERT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err << "\n" << Log();
  ASSERT_TRUE(s.ConnectPipe(kStartMs, &err)) << err;
  for (int i = 0; i < 1000; ++i) Send(&s, i % 2 ? "setenabled##1##1" : "setenabled##1##0");
  // Effect commands apply on a thread of their own, and "quit" drops those still waiting: wait
  // until all of them applied (a write that blocks would hold them up for ever).
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LogCount("SetEnabled, type:1") == 1000; },
                                     std::chrono::seconds(30)))
      << "stuck after " << LogCount("SetEnabled, type:1") << " commands";
  Send(&s, "quit");
  int code = 1000;
  EXPECT_TRUE(s.WaitExit(30000, &code))
      << "stuck after " << LogCount("SetEnabled, type:1") << " commands";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(LogCount("SetEnabled, type:1"), 1000);
  // The load error is in the log too, once for the run of failures.
  EXPECT_EQ(LogCount("Error occurred when load ["), 1);
  close(hold);
}

TEST_F(VppLinkTest, AFifoInPlaceOfTheSettingsFileDoesNotHoldUpStartUp) {
  fs::remove(app_ / "vppres" / "VppConfig.xml");
  ASSERT_EQ(mkfifo((app_ / "vppres" / "VppConfig.xml").c_str(), 0600), 0);
  HostSession s;
  Start(&s, getpid());
  SendAndWait(&s, {"setenabled##1##1"}, "SetEnabled, type:1");
  EXPECT_TRUE(fs::is_fifo(app_ / "vppres" / "VppConfig.xml"));  // not replaced: it did not load
  EXPECT_GE(LogCount("Error occurred when load ["), 1);
  Send(&s, "quit");
  EXPECT_EQ(Exit(&s), 0);
}

// An X display that takes connections and never answers them: a frozen X server. Listens on
// the abstract socket Xlib tries first for ":N".
class FrozenDisplay {
 public:
  FrozenDisplay() {
    for (int n = 4000 + getpid() % 1000; n < 6000 && fd_ < 0; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) continue;
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
      memcpy(addr.sun_path + 1, name.data(), name.size());
      socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + name.size();
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 64) == 0) {
        fd_ = fd;
        display_ = ":" + std::to_string(n);
      } else {
        close(fd);
      }
    }
  }
  ~FrozenDisplay() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& display() const { return display_; }

 private:
  int fd_ = -1;
  std::string display_;
};

class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) {
    const char* d = getenv("DISPLAY");
    if (d) old_ = d;
    had_ = d != nullptr;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayOverride() {
    if (had_) {
      setenv("DISPLAY", old_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST_F(VppLinkTest, AFrozenDisplayEndsStartUpThroughTheProbesTimeLimit) {
  FrozenDisplay frozen;
  ASSERT_FALSE(frozen.display().empty());
  DisplayOverride display(frozen.display());
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, 0), false, &err)) << err;
  EXPECT_EQ(Exit(&s), 0);
  EXPECT_EQ(s.start_semaphore().Value(), 1);  // the end's release only: never ready
  EXPECT_EQ(LogCount("opengl_check did not end within"), 1) << Log();
  EXPECT_EQ(LogCount("init opengl failed"), 1);
}

TEST_F(VppLinkTest, AStartUpStuckOnTheDisplayEndsWhenAskedTo) {
  // opengl_check passes (the display froze after it): GLFW then hangs in qoru_vpp itself, where
  // only the end of the process can help. The host's death, or a signal, ends it.
  FrozenDisplay frozen;
  ASSERT_FALSE(frozen.display().empty());
  DisplayOverride display(frozen.display());
  testsupport::WriteFile(app_ / "opengl_check.tmp", "#!/bin/sh\nexit 0\n");
  fs::permissions(app_ / "opengl_check.tmp", fs::perms::owner_all);
  fs::rename(app_ / "opengl_check.tmp", app_ / "opengl_check");
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "host gone");
    names_ = vpphost::MakeHostNames();
    platform::ChildProcess host;
    std::string err;
    ASSERT_TRUE(host.Start({"/bin/sleep", "600"}, false, &err)) << err;
    HostSession s;
    ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
    ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, host.pid()), false, &err)) << err;
    int before = LogCount("Start-up did not end within");
    int watching = LogCount("Check host process(");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogCount("Check host process(") > watching; },
                                       std::chrono::seconds(30)));
    if (by_signal) {
      ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    } else {
      host.Kill();
    }
    EXPECT_EQ(Exit(&s), 0);
    EXPECT_EQ(s.start_semaphore().Value(), 1);
    EXPECT_EQ(LogCount("Start-up did not end within"), before + 1) << Log();
  }
}

TEST_F(VppLinkTest, APipeThatCannotBeServedLeavesTheHostInStep) {
  HostSession s;
  std::string err;
  ASSERT_TRUE(s.Create(names_, qoru::kFrameAreaSize, &err)) << err;
  // The host takes the "area free" count before it starts the pre-processor.
  ASSERT_EQ(s.write_semaphore().Wait(0), platform::SemaphoreWait::kAcquired);
  // A plain file where the pipe's socket would go: the pipe thread ends without a stop.
  std::string pipe_path;
  ASSERT_TRUE(platform::PipeSocketPath(names_.pipe, &pipe_path));
  testsupport::WriteFile(pipe_path, "not a socket", true);
  ASSERT_TRUE(s.Launch(Vpp(), vpphost::VppArguments(names_, getpid()), false, &err)) << err;
  ASSERT_TRUE(s.WaitStartRelease(kStartMs, &err)) << err;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return LogCount("Pipe thread exit") > 0; },
                                     std::chrono::seconds(30)));
  // No frame was sent, so none may be answered.
  EXPECT_FALSE(testsupport::WaitUntil([&] { return s.write_semaphore().Value() > 0; },
                                      std::chrono::seconds(2)));
  // Frames are still served, one answer each.
  for (int i = 0; i < 3; ++i) {
    s.PutFrame(Astronaut(64, 48), false);
    ASSERT_TRUE(s.read_semaphore().Release(1, &err)) << err;
    EXPECT_EQ(s.write_semaphore().Wait(kFrameMs), platform::SemaphoreWait::kAcquired);
    EXPECT_EQ(s.write_semaphore().Value(), 0);
  }
  ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
  EXPECT_EQ(Exit(&s), 0);
}

}  // namespace

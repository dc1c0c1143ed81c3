// The engine on a real GL context with the real effects library: set-up, loaders, frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "vpp/gl_context.h"
#include "vpp/testing/engine_fixture.h"
#include "vpp/testing/log_capture.h"

namespace qoru {
namespace {

namespace fs = std::filesystem;
using vpptest::AppFolder;
using vpptest::AppParts;
using vpptest::Astronaut;
using vpptest::I420Frame;
using vpptest::MaxDiff;
using vpptest::Process;
using vpptest::TestEngine;

// A processed frame of the copy-like filter stays within the I420 -> RGBA -> I420 round trip
// (and the "natural" look) of the input; a frame that was not written keeps its old bytes.
constexpr int kRoundTrip = 24;

class EngineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vpptest::EnsureDisplay());
    input_ = Astronaut();
    ASSERT_GT(input_.width, 0) << "astronaut.png missing from " QORU_ASSET_CACHE;
  }
  // An engine over `app`, initialised; null (with a test failure) when it does not come up.
  std::unique_ptr<TestEngine> Start(const AppFolder& app) {
    auto engine = std::make_unique<TestEngine>(app.dir());
    testing::internal::CaptureStdout();
    bool ok = engine->Initialize(LaunchArguments());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << printed;
    return ok ? std::move(engine) : nullptr;
  }

  testsupport::TempTree logs_{"vpp_engine_log"};
  vpptest::LogCapture log_{logs_.path() / "vpp.log"};
  I420Frame input_;
};

TEST_F(EngineTest, InitializeLogsEachStepAndReleaseUndoesIt) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  std::string log = log_.Text();
  for (const char* text : {"VppBase Ctor",
                           "beautify parameters: 12",
                           "filter parameters: 4",
                           "sticker parameters: 3",
                           "save frame: 0, count: 0",
                           "time for init opengl: ",
                           "SDK version: ",
                           "st_mobile_human_action handle = ",
                           "st_mobile_beautify handle = ",
                           "Set beautify param [3:0.5]",
                           "time for load beautify resources: ",
                           "Filter model count: ",
                           "st_mobile_gl_filter handle=",
                           "Want to set filter style: natural.model",
                           "Success set filter: ",
                           "time for load filter resources: ",
                           "st_mobile_sticker handle = ",
                           "select sticker: ",
                           "time for load sticker resources: ",
                           "Qoru video pre-processor initialize done"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_NE(log.find("Success set filter: " + app.dir() + "vppres/filters/natural.model"),
            std::string::npos);
  size_t models = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(vpptest::kBuiltAppDir + "vppres/filters")) {
    if (e.path().filename().string().find(".model") != std::string::npos) ++models;
  }
  EXPECT_NE(log.find("Filter model count: " + std::to_string(models) + "\n"), std::string::npos);
  EXPECT_NE(log.find("select sticker: " + app.dir() + "vppres/stickers/crown.zip"),
            std::string::npos);
  EXPECT_NE(log.find(" ms\n"), std::string::npos);
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  log_.Mark();
  engine->ReleaseNow();
  EXPECT_EQ(log_.Text(),
            "INFO : release handle and resources\n"
            "INFO : st_mobile_human_action_destroy\n"
            "INFO : st_mobile_beautify_destroy\n"
            "INFO : st_mobile_gl_filter_destroy\n"
            "INFO : st_mobile_sticker_destroy\n"
            "INFO : UnInitGL\n"
            "INFO : release done\n");
  EXPECT_FALSE(HaveGLWindow());
  EXPECT_EQ(engine->GetStatus().detect_flags, kDetectFlagsNotSet);
  EXPECT_TRUE(TextureRegistry().empty());
}

TEST_F(EngineTest, InitializeFailsOnlyWithTheHostLinkOrGL) {
  AppFolder app(AppParts{.models = false, .filters = false, .stickers = false});
  TestEngine failing(app.dir());
  failing.init_ok = false;
  EXPECT_FALSE(failing.Initialize(LaunchArguments()));
  EXPECT_FALSE(HaveGLWindow());

  // Missing resources only switch effects off.
  log_.Mark();
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  std::string log = log_.Text();
  for (const char* text : {"Not found models folder: ", "Failed to initialize beautify",
                           "Not found filter folder: ", "Failed to initialize filter",
                           "Not found stickers folder: ", "Failed to initialize sticker"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  EXPECT_NE(log.find("Not found filter folder: " + app.dir() + "vppres/filters\n"),
            std::string::npos);
  engine->ReleaseNow();

  // No display: no GL context, no engine.
  std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  log_.Mark();
  TestEngine headless(app.dir());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  bool ok = headless.Initialize(LaunchArguments());
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log_.Has("ERROR : init opengl failed\n"));
  EXPECT_FALSE(log_.Has("initialize done"));
}

TEST_F(EngineTest, DamagedOrMissingResourcesAreLoggedByTheLoaders) {
  namespace fs = std::filesystem;
  AppFolder app(AppParts{.models = false, .filters = false});
  fs::create_directories(app.dir_path() / "vppres/models");  // but no face model in it
  fs::create_directories(app.dir_path() / "vppres/filters");
  testsupport::WriteFile(app.dir_path() / "vppres/filters/natural.model", "not a zip");
  std::string xml = app.ReadConfig();
  xml.replace(xml.find("File=\"crown.zip\""), 17, "File=\"nothere.zip\"");
  testsupport::WriteFile(app.config_path(), xml);
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  std::string log = log_.Text();
  // With the library's code and what it means.
  EXPECT_NE(log.find("ERROR : st_mobile_human_action_create return fail code:-5 (file not found) "
                     "for " +
                     app.dir() + "vppres/models/M_SenseME_Face_Video_5.3.3.model\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR : st_mobile_gl_filter_set_style return fail code:-6 (damaged or wrong "
                     "kind of file) for " +
                     app.dir() + "vppres/filters/natural.model\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(engine->GetStatus().filter_loaded);  // the handle stays; the filter copies
  EXPECT_TRUE(engine->GetStatus().filter_style.empty());
  // Stickers need the detector: with the face model missing they cannot load.
  EXPECT_NE(log.find("Initialize sticker should initialize human action handle first"),
            std::string::npos);

  // With the face model back (the beautify loader makes the detector), the selected package that
  // is not on disk is logged; the sticker runs without one.
  fs::remove(app.dir_path() / "vppres/models");
  fs::create_directory_symlink(vpptest::kBuiltAppDir + "vppres/models",
                               app.dir_path() / "vppres/models");
  log_.Mark();
  EXPECT_TRUE(engine->CheckBeautify());
  EXPECT_TRUE(engine->CheckSticker());
  EXPECT_TRUE(
      log_.Has("ERROR : Not found selected model: " + app.dir() + "vppres/stickers/nothere.zip\n"));
}

TEST_F(EngineTest, LoaderEdgeCases) {
  namespace fs = std::filesystem;
  // Filters: the only model lies in a subfolder; no record selected.
  AppFolder app(AppParts{.filters = false, .stickers = false});
  fs::create_directories(app.dir_path() / "vppres/filters/sub");
  fs::copy_file(vpptest::kBuiltAppDir + "vppres/filters/warm.model",
                app.dir_path() / "vppres/filters/sub/warm.model");
  fs::create_directories(app.dir_path() / "vppres/stickers/.hidden");
  testsupport::WriteFile(app.dir_path() / "vppres/stickers/.hidden/x.zip", "");
  testsupport::WriteFile(app.config_path(),
                         "<c><st_filter><Item Name=\"W\" File=\"w.model\"/>"
                         "</st_filter></c>");
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  std::string log = log_.Text();
  EXPECT_NE(log.find("Filter model count: 1"), std::string::npos) << log;
  EXPECT_NE(log.find("Not found selected filter model: " + app.dir() + "vppres/filters/warm.model"),
            std::string::npos)
      << log;
  EXPECT_TRUE(engine->GetStatus().filter_loaded);  // the filter runs without a style
  EXPECT_NE(log.find("Not found any model files in " + app.dir() + "vppres/stickers"),
            std::string::npos);
  // Sub-models are optional: no message about them.
  EXPECT_EQ(log.find("sub model"), std::string::npos);

  // A filters folder with no model at all.
  AppFolder empty(AppParts{.filters = false});
  fs::create_directories(empty.dir_path() / "vppres/filters");
  TestEngine bare(empty.dir());
  log_.Mark();
  EXPECT_FALSE(bare.CheckFilter());
  EXPECT_TRUE(log_.Has("Not found any filter model files in" + empty.dir() + "vppres/filters\n"));
  // Stickers need the face detector first.
  EXPECT_FALSE(bare.CheckSticker());
  EXPECT_TRUE(log_.Has("Initialize sticker should initialize human action handle first"));
}

TEST_F(EngineTest, NoEffectLeavesTheOutputAlone) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  I420Frame out(input_.width, input_.height);
  I420Frame before = out;
  EXPECT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_TRUE(out == before);
  EXPECT_EQ(engine->GetStatus().detect_runs, 0u);
}

TEST_F(EngineTest, SoftwareFallbackStillProcessesFrames) {
  AppFolder app;
  app.WriteProbe("opengl_check", "exit 1");
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(UsedSoftwareGL());
  for (int t : {kEffectBeautify, kEffectFilter, kEffectSticker}) engine->SetEnabled(t, true);
  I420Frame out(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_LT(vpptest::MeanYDiff(out, input_), 8);
  EXPECT_GT(MaxDiff(out, input_), 0);
}

TEST_F(EngineTest, FilterOnlyProcessesWithoutDetection) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  I420Frame out(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_LE(MaxDiff(out, input_), kRoundTrip);
  EXPECT_EQ(engine->GetStatus().detect_runs, 0u);
  // Detection flags do not matter for the filter.
  engine->SetDetectFlags(0);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_EQ(engine->GetStatus().detect_runs, 0u);
}

// Regions of the 512x512 astronaut (x, y, w, h): her face, and the flag and the wall behind her.
struct Region {
  int x, y, w, h;
};
constexpr Region kFace{205, 100, 40, 45}, kFlag{10, 60, 40, 140}, kWall{320, 20, 40, 70};

// Fine detail of a region of the Y plane: the mean absolute 4-neighbour Laplacian.
double Detail(const I420Frame& f, Region r) {
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      auto at = [&](int cx, int cy) { return f.y[static_cast<size_t>(cy) * f.stride_y + cx]; };
      sum += std::abs(4 * at(x, y) - at(x - 1, y) - at(x + 1, y) - at(x, y - 1) - at(x, y + 1));
    }
  }
  return sum / (r.w * r.h);
}

// Mean absolute difference of the Y planes over a region.
double Difference(const I420Frame& a, const I420Frame& b, Region r) {
  double sum = 0;
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      sum += std::abs(a.y[static_cast<size_t>(y) * a.stride_y + x] -
                      b.y[static_cast<size_t>(y) * b.stride_y + x]);
    }
  }
  return sum / (r.w * r.h);
}

TEST_F(EngineTest, BackgroundBlursOrReplacesWhatIsBehindThePersonFirstInTheChain) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectBackground, true);
  engine->SetParams(kEffectBackground, "{\"background\":{\"mode\":\"blur\",\"strength\":100}}");
  I420Frame out(input_.width, input_.height);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_EQ(engine->GetStatus().segment_runs, 3u);
  EXPECT_EQ(engine->GetStatus().detect_runs, 0u);
  for (Region r : {kFlag, kWall}) {
    EXPECT_GT(Detail(input_, r), 2 * Detail(out, r)) << r.x << "," << r.y;
  }
  EXPECT_LT(Difference(out, input_, kFace), 4);
  EXPECT_GT(Detail(out, kFace), 0.7 * Detail(input_, kFace));

  // With the filter after it, the background is still blurred: it ran first, the filter drew
  // over its picture.
  engine->SetEnabled(kEffectFilter, true);
  I420Frame both(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &both));
  EXPECT_GT(Detail(input_, kFlag), 2 * Detail(both, kFlag));
  EXPECT_LT(Difference(both, out, kFace), kRoundTrip);
  EXPECT_GT(Detail(both, kFace), 0.7 * Detail(input_, kFace));
  engine->SetEnabled(kEffectFilter, false);

  // A picture behind her: the wall changes, her face does not.
  engine->SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_GT(Difference(out, input_, kWall), 20);
  EXPECT_LT(Difference(out, input_, kFace), 4);
  engine->SetEnabled(kEffectBackground, false);
}

TEST_F(EngineTest, EachFrameIsDrawnWithItsOwnOutline) {
  // The astronaut, then the same picture moved 160 pixels to the left: where her face was is now
  // the shuttle and the wall, and it must show the picture behind her at once (an outline a
  // frame old would keep the old place as "person", a ghost of the frame itself).
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectBackground, true);
  engine->SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}");
  const int shift = 160;
  I420Frame moved = input_;
  auto shift_plane = [](std::vector<uint8_t>* plane, int stride, int w, int rows, int by) {
    for (int r = 0; r < rows; ++r) {
      uint8_t* row = plane->data() + static_cast<size_t>(r) * stride;
      std::copy(row + by, row + w, row);
      std::fill(row + w - by, row + w, row[w - by - 1]);
    }
  };
  shift_plane(&moved.y, moved.stride_y, moved.width, moved.height, shift);
  shift_plane(&moved.u, moved.stride_c, moved.cw(), moved.ch(), shift / 2);
  shift_plane(&moved.v, moved.stride_c, moved.cw(), moved.ch(), shift / 2);
  I420Frame out(input_.width, input_.height);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Process(engine.get(), input_, &out));
  ASSERT_TRUE(Process(engine.get(), moved, &out));
  const Region face_now{kFace.x - shift, kFace.y, kFace.w, kFace.h};
  EXPECT_LT(Difference(out, moved, face_now), 4);
  EXPECT_GT(Difference(out, moved, kFace), 20);
  engine->SetEnabled(kEffectBackground, false);
}

TEST_F(EngineTest, ADamagedSegmentationModelLeavesTheBackgroundOutAndTheRestWorks) {
  AppParts parts;
  parts.models = false;
  AppFolder app(parts);
  fs::create_directory(app.dir_path() / "vppres/models");
  const std::string face = "M_SenseME_Face_Video_5.3.3.model";
  // A copy: a model file must be the file itself, not a link.
  fs::copy_file(vpptest::kBuiltAppDir + "vppres/models/" + face,
                app.dir_path() / "vppres/models" / face);
  testsupport::WriteFile(app.dir_path() / "vppres/models/selfie_segmentation.model", "not a zip");
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectBackground, true);
  EXPECT_FALSE(engine->WaitForBackground());
  engine->SetEnabled(kEffectFilter, true);
  I420Frame out(input_.width, input_.height);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_LE(MaxDiff(out, input_), kRoundTrip);  // the filter's picture, nothing blurred
  EXPECT_FALSE(engine->GetStatus().background_loaded);
  EXPECT_EQ(log_.Count("ERROR : st_mobile_background_create return fail code:-6"), 1)
      << log_.Text();
  // Alone it leaves the frame unwritten, as a failing effect does.
  engine->SetEnabled(kEffectFilter, false);
  I420Frame untouched(input_.width, input_.height), before = untouched;
  EXPECT_FALSE(Process(engine.get(), input_, &untouched));
  EXPECT_TRUE(untouched == before);
}

// The segmentation model loads on a thread of its own (a heavy one took a minute, under the
// engine's lock on the frame thread, and held up every frame, every command and the end): while
// it loads, frames of the other effects go on, a kind-3 command waits for it on the command
// thread alone, and the end does not wait for it; the load then destroys what it made.
TEST_F(EngineTest, ALoadOfTheSegmentationModelHoldsUpNeitherFramesNorTheEnd) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  int loads = 0;
  st_handle_t made = nullptr;
  engine->SetBackgroundCreate([&](const char* model, st_handle_t* handle) {
    std::unique_lock<std::mutex> lock(mu);
    ++loads;
    cv.wait(lock, [&] { return go; });
    int rc = st_mobile_background_create(model, handle);
    made = *handle;
    return rc;
  });
  engine->SetEnabled(kEffectFilter, true);
  engine->SetEnabled(kEffectBackground, true);  // the load starts
  char blur[] = "setparams##3##{\"background\":{\"mode\":\"blur\",\"strength\":100}}";
  engine->DispatchPipeMessage(blur);
  I420Frame out(input_.width, input_.height);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Process(engine.get(), input_, &out));  // the filter's picture, nothing blurred
    EXPECT_LE(MaxDiff(out, input_), kRoundTrip);
  }
  const TestEngine::Status status = engine->GetStatus();
  EXPECT_FALSE(status.background_loaded);
  EXPECT_EQ(status.segment_runs, 0u);
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(loads, 1);  // one load, however many frames and commands asked
  }
  EXPECT_FALSE(log_.Has("Success set background"));  // the command waits for the handle

  // The end, with the load still running and the command waiting for it.
  engine->ReleaseNow();
  EXPECT_TRUE(log_.Has("INFO : release done"));
  {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
  }
  cv.notify_all();
  // The load finishes on its own and destroys its handle.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return made != nullptr && st_mobile_background_set_mode(made, 0) == ST_E_HANDLE;
  }));
}

TEST_F(EngineTest, AHostThatNeverUsesTheBackgroundSeesNoChange) {
  // Two engines with beautify and filter; the second switched the background on and off again.
  // Neither segments while it is off, and their frames are the same to the byte.
  AppFolder app_a, app_b;
  auto plain = Start(app_a);
  auto toggled = Start(app_b);
  ASSERT_TRUE(plain && toggled);
  for (TestEngine* e : {plain.get(), toggled.get()}) {
    e->SetEnabled(kEffectBeautify, true);
    e->SetEnabled(kEffectFilter, true);
  }
  I420Frame a(input_.width, input_.height), b(input_.width, input_.height);
  ASSERT_TRUE(Process(plain.get(), input_, &a));
  toggled->SetEnabled(kEffectBackground, true);
  ASSERT_TRUE(toggled->WaitForBackground());  // the model loads off the frame thread
  ASSERT_TRUE(Process(toggled.get(), input_, &b));
  EXPECT_EQ(toggled->GetStatus().segment_runs, 1u);
  EXPECT_FALSE(a == b);
  toggled->SetEnabled(kEffectBackground, false);
  ASSERT_TRUE(Process(plain.get(), input_, &a));
  ASSERT_TRUE(Process(toggled.get(), input_, &b));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(toggled->GetStatus().segment_runs, 1u);
  const TestEngine::Status status = plain->GetStatus();
  EXPECT_FALSE(status.background_loaded);
  EXPECT_EQ(status.segment_runs, 0u);
  EXPECT_EQ(status.background_texture, kNoTexture);
  EXPECT_EQ(app_a.ReadConfig().find("st_background Enabled"), std::string::npos);
}

TEST_F(EngineTest, FilterChosenMeanwhileShowsOnTheNextFrame) {
  // The filter file is read by the command, not by the frame that follows it.
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  I420Frame natural(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &natural));
  engine->SetParams(kEffectFilter, "{\"filter\":\"Mono\"}");
  I420Frame mono(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &mono));
  // Grey: the chroma planes sit at the neutral 128.
  auto [lo, hi] = std::minmax_element(mono.u.begin(), mono.u.end());
  EXPECT_GE(*lo, 124);
  EXPECT_LE(*hi, 132);
  EXPECT_GT(MaxDiff(mono, natural), 40);
}

TEST_F(EngineTest, BeautifyWithoutModelsFailsAndRetriesOnEachUse) {
  AppFolder app(AppParts{.models = false});
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectBeautify, true);
  log_.Mark();
  I420Frame out(input_.width, input_.height);
  I420Frame before = out;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Process(engine.get(), input_, &out));
  EXPECT_TRUE(out == before);
  EXPECT_EQ(engine->GetStatus().detect_runs, 0u);
  // Tried twice a frame (before detection and for the beautify step), logged at start-up only.
  EXPECT_EQ(log_.Count("ERROR : Not found models folder: "), 0) << log_.Text();
  // With the filter on too, the filter's result decides.
  engine->SetEnabled(kEffectFilter, true);
  EXPECT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_LE(MaxDiff(out, input_), kRoundTrip);
}

TEST_F(EngineTest, RepeatedLoaderFailuresAreLoggedOncePerRun) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    AppParts parts;
    std::function<void(const AppFolder&)> make;
    int effect;
    std::string logged;
    std::string good;  // a built resource that mends it (copied over, relative to vppres/)
  } cases[] = {
      {"damaged face model", AppParts{.models = false},
       [](const AppFolder& a) {
         testsupport::WriteFile(a.dir_path() / "vppres/models/M_SenseME_Face_Video_5.3.3.model",
                                "damaged", true);
       },
       kEffectBeautify, "ERROR : st_mobile_human_action_create return fail code:-6",
       "models/M_SenseME_Face_Video_5.3.3.model"},
      {"empty filters folder", AppParts{.filters = false},
       [](const AppFolder& a) { fs::create_directories(a.dir_path() / "vppres/filters"); },
       kEffectFilter, "ERROR : Not found any filter model files in", "filters/natural.model"},
      {"empty stickers folder", AppParts{.stickers = false},
       [](const AppFolder& a) { fs::create_directories(a.dir_path() / "vppres/stickers"); },
       kEffectSticker, "ERROR : Not found any model files in", "stickers/crown.zip"},
  };
  for (const Case& c : cases) {
    AppFolder app(c.parts);
    c.make(app);
    log_.Mark();
    auto engine = Start(app);
    ASSERT_TRUE(engine) << c.what;
    engine->SetEnabled(c.effect, true);
    I420Frame out(input_.width, input_.height);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Process(engine.get(), input_, &out)) << c.what;
    EXPECT_EQ(log_.Count(c.logged), 1) << c.what << "\n" << log_.Text();
    // Mended meanwhile: the next frame loads it.
    fs::copy_file(vpptest::kBuiltAppDir + "vppres/" + c.good, app.dir() + "vppres/" + c.good,
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Process(engine.get(), input_, &out)) << c.what;
  }
}

TEST_F(EngineTest, AFailedMiddleStepLeavesThePictureAsItWasAndIsLoggedOnce) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectBeautify, true);
  engine->SetEnabled(kEffectFilter, true);
  I420Frame out(input_.width, input_.height);
  ASSERT_TRUE(Process(engine.get(), input_, &out));  // the beautify texture holds the astronaut

  // Beautify now fails (its handle is gone behind the engine's back): the filter works on the
  // picture as it came, a grey frame, not on what the beautify texture held.
  engine->DestroyBeautifyHandle();
  I420Frame grey(input_.width, input_.height);
  std::fill(grey.y.begin(), grey.y.end(), 128);
  std::fill(grey.u.begin(), grey.u.end(), 128);
  std::fill(grey.v.begin(), grey.v.end(), 128);
  log_.Mark();
  for (int i = 0; i < 3; ++i) {
    I420Frame got(input_.width, input_.height);
    ASSERT_TRUE(Process(engine.get(), grey, &got));
    EXPECT_LE(MaxDiff(got, grey), kRoundTrip) << "frame " << i;
  }
  EXPECT_EQ(log_.Count("ERROR : st_mobile_beautify_process_and_output_texture return -2 (bad "
                       "handle); logged once until it works again\n"),
            1)
      << log_.Text();

  // A new handle ends the run of failures.
  engine->ForgetBeautifyHandle();
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_TRUE(log_.Has("INFO : st_mobile_beautify_process_and_output_texture works again\n"));
  // With beautify alone, its failure is the frame's: not written.
  engine->DestroyBeautifyHandle();
  engine->SetEnabled(kEffectFilter, false);
  I420Frame untouched(input_.width, input_.height), before = untouched;
  EXPECT_FALSE(Process(engine.get(), input_, &untouched));
  EXPECT_TRUE(untouched == before);
  engine->ForgetBeautifyHandle();
}

TEST_F(EngineTest, RefusedFramesAreLoggedOncePerRun) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  I420Frame big(4097, 2), out(4097, 2);
  log_.Mark();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Process(engine.get(), big, &out));
  I420Frame small = Astronaut(64, 64), small_out(64, 64);
  EXPECT_TRUE(Process(engine.get(), small, &small_out));
  EXPECT_FALSE(Process(engine.get(), big, &out));
  EXPECT_EQ(log_.Count("ERROR : Frame not processed: width=4097 height=2 stride_y=4097"), 2)
      << log_.Text();
}

TEST_F(EngineTest, DetectionFlagsFollowTheStickerAndBeautify) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  I420Frame out(input_.width, input_.height);
  engine->SetEnabled(kEffectSticker, true);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_EQ(engine->GetStatus().detect_runs, 1u);
  engine->SetEnabled(kEffectSticker, false);
  engine->SetEnabled(kEffectFilter, true);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_EQ(engine->GetStatus().detect_runs,
            1u);  // sticker off: no detection unless beautify is on
  engine->SetEnabled(kEffectBeautify, true);
  ASSERT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_EQ(engine->GetStatus().detect_runs, 2u);
}

TEST_F(EngineTest, SizeChangeReallocatesEveryTexture) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  for (int t : {kEffectBeautify, kEffectFilter, kEffectSticker}) engine->SetEnabled(t, true);
  for (auto [w, h] : {std::pair{512, 512}, std::pair{320, 240}, std::pair{320, 240}}) {
    I420Frame in = Astronaut(w, h);
    I420Frame out(w, h);
    ASSERT_TRUE(Process(engine.get(), in, &out)) << w << "x" << h;
    EXPECT_LT(vpptest::MeanYDiff(out, in), 8) << "the picture stays the astronaut";
    const TestEngine::Status status = engine->GetStatus();
    for (unsigned int tex : status.textures) {
      ASSERT_NE(tex, kNoTexture);
      auto it = TextureRegistry().find(tex);
      ASSERT_NE(it, TextureRegistry().end());
      EXPECT_EQ(it->second.width, w);
      EXPECT_EQ(it->second.height, h);
    }
  }
  EXPECT_EQ(TextureRegistry().size(), 4u);
}

TEST_F(EngineTest, SaveFrameOneSaveCountTwoDumpsTwoFrames) {
  AppFolder app;
  std::string xml = app.ReadConfig();
  xml.replace(xml.find("<SaveFrame>0</SaveFrame>"), 24, "<SaveFrame>1</SaveFrame>");
  xml.replace(xml.find("<SaveCount>100</SaveCount>"), 26, "<SaveCount>2</SaveCount>");
  testsupport::WriteFile(app.config_path(), xml);
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(log_.Has("save frame: 1, count: 2"));
  engine->SetEnabled(kEffectFilter, true);
  I420Frame out(input_.width, input_.height);
  // A frame that fails is not dumped.
  I420Frame bad(0, 0);
  EXPECT_FALSE(engine->ProcessI420Frame(input_.y.data(), 0, input_.u.data(), 0, input_.v.data(), 0,
                                        0, 0, out.y.data(), out.u.data(), out.v.data()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Process(engine.get(), input_, &out));
  const size_t yuv = 512 * 512 * 3 / 2;
  std::string base = app.dir() + "[512x512]";
  EXPECT_EQ(std::filesystem::file_size(base + "_source.yuv"), 2 * yuv);
  EXPECT_EQ(std::filesystem::file_size(base + "_source.rgba"), 2 * 512 * 512 * 4u);
  EXPECT_EQ(std::filesystem::file_size(base + "_processed.yuv"), 2 * yuv);
  std::string source = testsupport::ReadFile(base + "_source.yuv");
  EXPECT_EQ(source.substr(0, 512 * 512), std::string(input_.y.begin(), input_.y.end()));
  std::string processed = testsupport::ReadFile(base + "_processed.yuv");
  EXPECT_EQ(processed.substr(yuv, 512 * 512), std::string(out.y.begin(), out.y.end()));
}

TEST_F(EngineTest, StopFlagKeepsTheOutputUntouched) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  engine->SetStop();
  I420Frame out(input_.width, input_.height);
  I420Frame before = out;
  EXPECT_TRUE(Process(engine.get(), input_, &out));
  EXPECT_TRUE(out == before);
}

TEST_F(EngineTest, OddSizesAndWideStridesComeOutRight) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  struct Case {
    int w, h, sy, sc;
  } cases[] = {{640, 481, 704, 384}, {333, 481, 400, 200}, {640, 480, 641, 321}, {2, 1, 8, 8}};
  for (const Case& c : cases) {
    // The filter alone gives the same result for every frame: wide strides must not change it.
    engine->SetEnabled(kEffectSticker, false);
    I420Frame tight_in = Astronaut(c.w, c.h);
    I420Frame tight_out(c.w, c.h);
    ASSERT_TRUE(Process(engine.get(), tight_in, &tight_out)) << c.w << "x" << c.h;
    EXPECT_LE(MaxDiff(tight_out, tight_in), kRoundTrip) << c.w << "x" << c.h;
    EXPECT_EQ(tight_out.u.size(), static_cast<size_t>((c.w + 1) / 2) * ((c.h + 1) / 2));
    I420Frame in = Astronaut(c.w, c.h, c.sy, c.sc);
    I420Frame out(c.w, c.h, c.sy, c.sc);
    ASSERT_TRUE(Process(engine.get(), in, &out));
    // Same picture (no shear), and the bytes past each row untouched.
    EXPECT_EQ(MaxDiff(out, tight_out), 0) << c.w << "x" << c.h << " stride " << c.sy;
    EXPECT_TRUE(vpptest::PaddingUntouched(out));

    // With the sticker the detector reads the planes too, as the host lays them out.
    engine->SetEnabled(kEffectSticker, true);
    I420Frame with_sticker(c.w, c.h, c.sy, c.sc);
    ASSERT_TRUE(Process(engine.get(), in, &with_sticker));
    EXPECT_TRUE(vpptest::PaddingUntouched(with_sticker));
    if (c.w > 8) {
      EXPECT_LT(vpptest::MeanYDiff(with_sticker, out), 8) << c.w << "x" << c.h;
    }
  }
}

TEST_F(EngineTest, PlanesBackToBackAreDetectedInPlace) {
  // The host's frame area: Y, U and V one after the other, as the detector reads them.
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectSticker, true);
  const int w = 640, h = 481, cw = 320, ch = 241;
  I420Frame pic = Astronaut(w, h);
  std::vector<uint8_t> area(static_cast<size_t>(w) * h + 2 * cw * ch);
  std::copy(pic.y.begin(), pic.y.end(), area.begin());
  std::copy(pic.u.begin(), pic.u.end(), area.begin() + w * h);
  std::copy(pic.v.begin(), pic.v.end(), area.begin() + w * h + cw * ch);
  I420Frame out(w, h);
  ASSERT_TRUE(engine->ProcessI420Frame(area.data(), w, area.data() + w * h, cw,
                                       area.data() + w * h + cw * ch, cw, w, h, out.y.data(),
                                       out.u.data(), out.v.data()));
  EXPECT_FALSE(engine->GetStatus().detect_buffer_used);
  EXPECT_EQ(engine->GetStatus().detect_runs, 1u);
  EXPECT_LT(vpptest::MeanYDiff(out, pic), 8);
  EXPECT_GT(MaxDiff(out, pic), 60);  // the sticker is drawn on the detected face
}

TEST_F(EngineTest, FramesTheLibraryCannotTakeAreRefused) {
  AppFolder app;
  auto engine = Start(app);
  ASSERT_TRUE(engine);
  engine->SetEnabled(kEffectFilter, true);
  I420Frame out(input_.width, input_.height);
  I420Frame before = out;
  struct Case {
    int w, h, sy, su;
  } cases[] = {{0, 512, 512, 256},   {512, 0, 512, 256},    {-4, 512, 512, 256},
               {512, -1, 512, 256},  {4097, 2, 4097, 2049}, {2, 4097, 2, 1},
               {512, 512, 511, 256}, {512, 512, 512, 255},  {512, 512, -512, 256}};
  for (const Case& c : cases) {
    EXPECT_FALSE(engine->ProcessI420Frame(input_.y.data(), c.sy, input_.u.data(), c.su,
                                          input_.v.data(), c.su, c.w, c.h, out.y.data(),
                                          out.u.data(), out.v.data()))
        << c.w << "x" << c.h;
  }
  EXPECT_TRUE(out == before);
}

}  // namespace
}  // namespace qoru

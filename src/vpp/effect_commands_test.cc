// The host's parameter commands: what they change, what they log and what they write back.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vpp/gl_context.h"
#include "vpp/testing/engine_fixture.h"
#include "vpp/testing/log_capture.h"

namespace qoru {
namespace {

using vpptest::AppFolder;
using vpptest::TestEngine;

// The engine over the default resources, its configuration read, the GL context up and the face
// detector loaded, as Initialize leaves them (the handles are destroyed with the context current).
class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vpptest::EnsureDisplay());
    engine_ = std::make_unique<TestEngine>(app_.dir());
    testing::internal::CaptureStdout();
    bool gl = InitGL(app_.dir());
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(gl) << printed;
    engine_->LoadParams();
    ASSERT_TRUE(engine_->CheckBeautify());
    log_.Mark();
  }
  bool Logged(const std::string& s) const { return log_.Has(s); }

  testsupport::TempTree logs_{"vpp_commands_log"};
  vpptest::LogCapture log_{logs_.path() / "vpp.log"};
  AppFolder app_;
  std::unique_ptr<TestEngine> engine_;
};

TEST_F(CommandsTest, SetEnabledSwitchesOneEffectAndWritesItsState) {
  std::string original = app_.ReadConfig();
  engine_->SetEnabled(kEffectSticker, true);
  EXPECT_TRUE(engine_->GetStatus().sticker_enabled);
  EXPECT_FALSE(engine_->GetStatus().beautify_enabled);
  EXPECT_TRUE(Logged("INFO : SetEnabled, type:2, enabled =1\n"));
  EXPECT_NE(app_.ReadConfig().find("<st_sticker Enabled=\"Yes\" Modified=\"true\">"),
            std::string::npos);
  engine_->SetEnabled(kEffectSticker, false);
  EXPECT_FALSE(engine_->GetStatus().sticker_enabled);
  EXPECT_NE(app_.ReadConfig().find("<st_sticker Enabled=\"No\" Modified=\"true\">"),
            std::string::npos);

  std::string before = app_.ReadConfig();
  engine_->SetEnabled(3, true);
  engine_->SetEnabled(-1, true);
  EXPECT_TRUE(Logged("SetEnabled, type:3, enabled =1"));
  EXPECT_EQ(app_.ReadConfig(), before);
  const TestEngine::Status status = engine_->GetStatus();
  EXPECT_FALSE(status.beautify_enabled || status.filter_enabled || status.sticker_enabled);
}

TEST_F(CommandsTest, BeautifyValuesAreClampedForTheLibraryAndWrittenAsSent) {
  const std::string json =
      "{\"beautify\":{\"st_whiten_strength\":-3,\"st_unknown\":5,\"st_smooth_strength\":150,"
      "\"ST_REDDEN_STRENGTH\":20}}";
  // All effects off: dropped, nothing written.
  std::string before = app_.ReadConfig();
  engine_->SetParams(kEffectBeautify, json);
  EXPECT_TRUE(Logged("INFO : Want to set params, tpye=0, params=" + json + "\n"));
  EXPECT_TRUE(Logged("INFO : Set new params: " + json + "\n"));
  EXPECT_FALSE(Logged("Set beautify param"));
  EXPECT_EQ(app_.ReadConfig(), before);

  engine_->SetEnabled(kEffectFilter, true);  // any effect on
  log_.Mark();
  engine_->SetParams(kEffectBeautify, json);
  // Ascending byte order of the names; unknown names (case counts) skipped silently.
  std::string log = log_.Text();
  size_t smooth = log.find("INFO : Set beautify param [3:1]\n");
  size_t whiten = log.find("INFO : Set beautify param [4:0]\n");
  ASSERT_NE(smooth, std::string::npos) << log;
  ASSERT_NE(whiten, std::string::npos) << log;
  EXPECT_LT(smooth, whiten);
  EXPECT_EQ(log_.Count("Set beautify param"), 2);
  std::string xml = app_.ReadConfig();
  EXPECT_NE(xml.find("<Item Name=\"st_smooth_strength\">150</Item>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Item Name=\"st_whiten_strength\">-3</Item>"), std::string::npos);
  EXPECT_NE(xml.find("<Item Name=\"st_redden_strength\">10</Item>"), std::string::npos);
  EXPECT_EQ(xml.find("st_unknown"), std::string::npos);
  // The in-memory list keeps the values read at start.
  EXPECT_EQ(engine_->GetStatus().beautify_params[2].value, 50);

  EXPECT_TRUE(engine_->SetBeautifyParam("st_sharpen_strength", 55));
  EXPECT_TRUE(Logged("Set beautify param [14:0.55]"));
  log_.Mark();
  EXPECT_FALSE(engine_->SetBeautifyParam("st_Sharpen_strength", 55));
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(CommandsTest, MalformedOrWronglyTypedJsonChangesNothing) {
  engine_->SetEnabled(kEffectBeautify, true);
  engine_->SetEnabled(kEffectFilter, true);
  engine_->SetEnabled(kEffectSticker, true);
  std::string before = app_.ReadConfig();
  std::string deep(1500, '[');
  struct Case {
    int type;
    std::string json;
    const char* error;
  } cases[] = {
      {0, "{bad", "Failed to set params since wrong json format: {bad\n"},
      {0, "", "Failed to set params since wrong json format: \n"},
      {0, deep, "Failed to set params since wrong json format: [[["},
      {0, "[1,2]", "Failed to set params since wrong json value, type=0: [1,2]\n"},
      {1, "\"Warm\"", "Failed to set params since wrong json value, type=1: \"Warm\"\n"},
      {0, "{\"beautify\":[40]}", "wrong json value"},
      {0, "{\"beautify\":{\"st_smooth_strength\":\"40\"}}", "wrong json value"},
      {0, "{\"beautify\":{\"st_contrast_strength\":5,\"st_smooth_strength\":true}}",
       "wrong json value"},
      {0, "{\"beautify\":{\"st_smooth_strength\":40.5}}", "wrong json value"},
      {0, "{\"beautify\":{\"st_smooth_strength\":1e12}}", "wrong json value"},
      {1, "{\"filter\":5}", "wrong json value"},
      {1, "{\"filter\":null}", "wrong json value"},
      {2, "{\"sticker\":\"1\"}", "wrong json value"},
      {2, "{\"sticker\":1.5}", "wrong json value"},
      {2, "{\"sticker\":{}}", "wrong json value"},
  };
  for (const Case& c : cases) {
    log_.Mark();
    engine_->SetParams(c.type, c.json);
    EXPECT_TRUE(log_.Has(c.error)) << c.json << "\n" << log_.Text();
    EXPECT_FALSE(log_.Has("Set beautify param")) << c.json;
    EXPECT_FALSE(log_.Has("Want to set filter")) << c.json;
    EXPECT_FALSE(log_.Has("Want to set sticker")) << c.json;
  }
  EXPECT_EQ(app_.ReadConfig(), before);
  EXPECT_FALSE(engine_->GetStatus().filter_style_changed);

  // Keys of other types, and other types, do nothing.
  log_.Mark();
  engine_->SetParams(kEffectFilter, "{\"beautify\":{\"st_smooth_strength\":40}}");
  engine_->SetParams(7, "{\"filter\":\"Warm\"}");
  EXPECT_FALSE(log_.Has("ERROR"));
  EXPECT_EQ(app_.ReadConfig(), before);
  // Whole numbers written as fractions are numbers all the same.
  engine_->SetParams(kEffectBeautify, "{\"beautify\":{\"st_smooth_strength\":40.0}}");
  EXPECT_TRUE(log_.Has("Set beautify param [3:0.4]"));
}

TEST_F(CommandsTest, FilterNamesMatchExactly) {
  engine_->SetEnabled(kEffectFilter, true);
  engine_->SetParams(kEffectFilter, "{\"filter\":\"warm\"}");
  EXPECT_TRUE(Logged("ERROR : Want to set filter [warm] but not found\n"));
  EXPECT_FALSE(engine_->GetStatus().filter_style_changed);
  EXPECT_FALSE(engine_->SetFilterStyle(""));

  log_.Mark();
  engine_->SetParams(kEffectFilter, "{\"filter\":\"Warm\"}");
  EXPECT_TRUE(Logged("INFO : Want to set filter : Warm\n"));
  EXPECT_TRUE(engine_->GetStatus().filter_style_changed);
  EXPECT_EQ(engine_->GetStatus().filter_style, app_.dir() + "vppres/filters/warm.model");
  std::string xml = app_.ReadConfig();
  EXPECT_NE(xml.find("<Item Name=\"Warm\" File=\"warm.model\" Selected=\"Yes\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<Item Name=\"Natural\" File=\"natural.model\"/>"), std::string::npos);

  // A record whose file is not there.
  std::string edited = xml;
  edited.replace(edited.find("</st_filter>"), 0, "<Item Name=\"Ghost\" File=\"ghost.model\"/>");
  testsupport::WriteFile(app_.config_path(), edited);
  TestEngine fresh(app_.dir());
  fresh.LoadParams();
  log_.Mark();
  EXPECT_FALSE(fresh.SetFilterStyle("Ghost"));
  EXPECT_TRUE(
      Logged("ERROR : Not found filter file: " + app_.dir() + "vppres/filters/ghost.model\n"));
}

TEST_F(CommandsTest, StickerIdsAndTheListReadAfresh) {
  engine_->SetEnabled(kEffectSticker, true);
  engine_->SetParams(kEffectSticker, "{\"sticker\":-5}");
  std::string path = app_.dir() + "vppres/stickers/crown.zip";
  EXPECT_TRUE(Logged("INFO : Want to set sticker[id=0, filename = crown.zip]\n"));
  EXPECT_TRUE(Logged("INFO : Success set sticker " + path + "\n"));
  EXPECT_NE(engine_->GetStatus().detect_flags, kDetectFlagsNotSet);

  log_.Mark();
  EXPECT_FALSE(engine_->SetSticker(7));
  EXPECT_TRUE(
      Logged("ERROR : Want to set sticker [7] but not found. All stickers: "
             "[0=Crown,crown.zip][1=Glasses,glasses.zip][2=Cat ears,ears.zip]\n"));

  // The list is read from the file on every call: an Item added meanwhile is found; one whose
  // package is missing is refused; overlong entries of the list are shortened.
  std::string xml = app_.ReadConfig();
  std::string long_name(127, 'n');
  xml.replace(xml.find("</st_sticker>"), 0,
              "<Item ID=\"5\" Name=\"Ears again\" File=\"ears.zip\"/>"
              "<Item ID=\"6\" Name=\"Gone\" File=\"gone.zip\"/>"
              "<Item ID=\"8\" Name=\"" +
                  long_name + "\" File=\"glasses.zip\"/>");
  testsupport::WriteFile(app_.config_path(), xml);
  log_.Mark();
  EXPECT_TRUE(engine_->SetSticker(5));
  EXPECT_TRUE(Logged("Want to set sticker[id=5, filename = ears.zip]"));
  EXPECT_EQ(engine_->GetStatus().sticker_count, 6u);
  std::string written = app_.ReadConfig();
  EXPECT_NE(written.find("<Item ID=\"5\" Name=\"Ears again\" File=\"ears.zip\" Selected=\"Yes\"/>"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("<Item ID=\"0\" Name=\"Crown\" File=\"crown.zip\"/>"), std::string::npos);
  EXPECT_FALSE(engine_->SetSticker(6));
  EXPECT_TRUE(Logged("ERROR : Want to set sticker but not found: " + app_.dir() +
                     "vppres/stickers/gone.zip\n"));
  log_.Mark();
  EXPECT_FALSE(engine_->SetSticker(9));
  std::string entry = "[8=" + long_name + ",glasses.zip]";
  EXPECT_TRUE(Logged("[6=Gone,gone.zip]" + entry.substr(0, 123) + "...]\n")) << log_.Text();
}

TEST_F(CommandsTest, DamagedStickerPackageIsRefusedByTheLibrary) {
  namespace fs = std::filesystem;
  AppFolder app(vpptest::AppParts{.stickers = false});
  fs::create_directories(app.dir_path() / "vppres/stickers");
  fs::create_symlink(vpptest::kBuiltAppDir + "vppres/stickers/crown.zip",
                     app.dir_path() / "vppres/stickers/crown.zip");
  testsupport::WriteFile(app.dir_path() / "vppres/stickers/broken.zip", "PK not really");
  std::string xml = app.ReadConfig();
  xml.replace(xml.find("</st_sticker>"), 0, "<Item ID=\"9\" Name=\"Broken\" File=\"broken.zip\"/>");
  testsupport::WriteFile(app.config_path(), xml);
  TestEngine engine(app.dir());
  engine.LoadParams();
  ASSERT_TRUE(engine.CheckBeautify());
  ASSERT_TRUE(engine.CheckSticker());
  uint64_t flags = engine.GetStatus().detect_flags;
  log_.Mark();
  EXPECT_FALSE(engine.SetSticker(9));
  EXPECT_TRUE(Logged("ERROR : st_mobile_sticker_change_package return fail code:"));
  EXPECT_FALSE(Logged("Success set sticker"));
  EXPECT_EQ(engine.GetStatus().detect_flags, flags);
  EXPECT_EQ(app.ReadConfig(), xml);  // the selection stays on the crown
}

TEST_F(CommandsTest, StickerChangesWhileFramesLoadTheSticker) {
  // SetSticker rebuilds the list that CheckSticker reads: both under the engine's lock.
  engine_->SetEnabled(kEffectSticker, true);
  std::thread pipe([&] {
    for (int i = 0; i < 20; ++i) engine_->SetSticker(i % 3);
  });
  for (int i = 0; i < 20; ++i) {
    engine_->CheckSticker();
    engine_->LoadParams();
  }
  pipe.join();
  EXPECT_EQ(engine_->GetStatus().sticker_count, 3u);
}

}  // namespace
}  // namespace qoru

// The host's parameter commands: what they change, what they log and what they write back.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  engine_->SetEnabled(4, true);
  engine_->SetEnabled(-1, true);
  EXPECT_TRUE(Logged("SetEnabled, type:4, enabled =1"));
  EXPECT_EQ(app_.ReadConfig(), before);
  const TestEngine::Status status = engine_->GetStatus();
  EXPECT_FALSE(status.beautify_enabled || status.filter_enabled || status.sticker_enabled ||
               status.background_enabled);

  // The background (kind 3): switched and written like the others; its model starts loading,
  // on a thread of its own.
  engine_->SetEnabled(kEffectBackground, true);
  EXPECT_TRUE(Logged("INFO : SetEnabled, type:3, enabled =1\n"));
  EXPECT_TRUE(engine_->GetStatus().background_enabled);
  EXPECT_TRUE(engine_->WaitForBackground());
  EXPECT_NE(app_.ReadConfig().find("<st_background Enabled=\"Yes\" Modified=\"true\">"),
            std::string::npos);
}

TEST_F(CommandsTest, BackgroundModeStrengthAndPictureAreAppliedAndWritten) {
  // All effects off: dropped, nothing loaded.
  engine_->SetParams(kEffectBackground, "{\"background\":{\"mode\":\"blur\",\"strength\":70}}");
  EXPECT_FALSE(engine_->GetStatus().background_loaded);
  EXPECT_FALSE(Logged("Success set background"));

  engine_->SetEnabled(kEffectBackground, true);
  struct Case {
    std::string json;
    const char* logged;
    const char* written;  // in the <st_background> section
  } cases[] = {
      {"{\"background\":{\"mode\":\"blur\",\"strength\":70}}",
       "INFO : Success set background: mode=blur, strength=70\n", "Mode=\"blur\" Strength=\"70\""},
      {"{\"background\":{\"strength\":150.5}}", "mode=blur, strength=100\n",
       "Mode=\"blur\" Strength=\"100\""},
      {"{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}",
       "mode=image, strength=100, image=",
       "<Item Name=\"Study\" File=\"study.png\" Selected=\"Yes\"/>"},
      {"{\"background\":{\"name\":\"Dusk\",\"strength\":-4}}", "mode=image, strength=0, image=",
       "<Item Name=\"Dusk\" File=\"dusk.png\" Selected=\"Yes\"/>"},
  };
  for (const Case& c : cases) {
    log_.Mark();
    engine_->SetParams(kEffectBackground, c.json);
    EXPECT_TRUE(log_.Has(c.logged)) << c.json << "\n" << log_.Text();
    EXPECT_NE(app_.ReadConfig().find(c.written), std::string::npos) << c.json << app_.ReadConfig();
  }
  EXPECT_TRUE(engine_->GetStatus().background_loaded);
  EXPECT_EQ(app_.ReadConfig().find("<Item Name=\"Study\" File=\"study.png\" Selected"),
            std::string::npos);

  // Refused: wrong kinds, unknown modes and names, a listed picture that is missing; nothing
  // changes in the file.
  std::string before = app_.ReadConfig();
  struct Refused {
    std::string json;
    const char* error;
  } refused[] = {
      {"{\"background\":\"blur\"}",
       "ERROR : Failed to set params since wrong json value, type=3: {\"background\":\"blur\"}\n"},
      {"{\"background\":{\"mode\":\"sepia\"}}", "wrong json value, type=3"},
      {"{\"background\":{\"mode\":1}}", "wrong json value, type=3"},
      {"{\"background\":{\"strength\":\"70\"}}", "wrong json value, type=3"},
      {"{\"background\":{\"name\":7}}", "wrong json value, type=3"},
      {"{\"background\":{\"mode\":\"image\",\"name\":\"study\"}}",
       "ERROR : Want to set background [study] but not found\n"},
      {"{\"background\":{\"name\":\"Gone\"}}", "ERROR : Not found background file: "},
      {"{\"background\":{bad", "Failed to set params since wrong json format"},
  };
  for (const Refused& c : refused) {
    log_.Mark();
    engine_->SetParams(kEffectBackground, c.json);
    EXPECT_TRUE(log_.Has(c.error)) << c.json << "\n" << log_.Text();
    EXPECT_FALSE(log_.Has("Success set background")) << c.json;
  }
  EXPECT_EQ(app_.ReadConfig(), before);

  // Another kind's key does nothing to the background, kind 3's key nothing to the others.
  log_.Mark();
  engine_->SetParams(kEffectBackground, "{\"filter\":\"Warm\"}");
  engine_->SetParams(kEffectFilter, "{\"background\":{\"mode\":\"blur\"}}");
  EXPECT_FALSE(log_.Has("ERROR"));
  EXPECT_FALSE(log_.Has("Success set"));
  EXPECT_EQ(app_.ReadConfig(), before);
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
      {0, "{\"beautify\":{\"st_smooth_strength\":\"40\"}}", "value is not a number"},
      {0, "{\"beautify\":{\"st_smooth_strength\":null}}", "value is not a number"},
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
  EXPECT_TRUE(engine_->GetStatus().filter_style.empty());

  // Keys of other types, and other types, do nothing.
  log_.Mark();
  engine_->SetParams(kEffectFilter, "{\"beautify\":{\"st_smooth_strength\":40}}");
  engine_->SetParams(7, "{\"filter\":\"Warm\"}");
  EXPECT_FALSE(log_.Has("ERROR"));
  EXPECT_EQ(app_.ReadConfig(), before);
}

TEST_F(CommandsTest, BeautifyNumbersCountByTheirIntegerPartAndOnlyNonNumbersAreRefused) {
  engine_->SetEnabled(kEffectBeautify, true);
  struct Case {
    std::string members;
    std::vector<std::string> logged;  // in this order
    std::string written_smooth, written_contrast;
  } cases[] = {
      {"\"st_smooth_strength\":40.5", {"Set beautify param [3:0.4]"}, "40", "5"},
      {"\"st_smooth_strength\":40.0", {"Set beautify param [3:0.4]"}, "40", "5"},
      {"\"st_smooth_strength\":-0.5", {"Set beautify param [3:0]"}, "0", "5"},
      {"\"st_smooth_strength\":1e12", {"Set beautify param [3:1]"}, "2147483647", "5"},
      // The valid members of a command are not lost with a bad one.
      {"\"st_contrast_strength\":7.9,\"st_smooth_strength\":true",
       {"ERROR : Failed to set beautify param since its value is not a number: "
        "st_smooth_strength=true",
        "Set beautify param [8:0.07]"},
       "50",
       "7"},
      {"\"st_smooth_strength\":[1],\"st_whiten_strength\":61",
       {"value is not a number: st_smooth_strength=[1]", "Set beautify param [4:0.61]"},
       "50",
       "5"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(app_.config_path(), vpptest::kTestConfig);
    log_.Mark();
    engine_->SetParams(kEffectBeautify, "{\"beautify\":{" + c.members + "}}");
    std::string log = log_.Text();
    size_t at = 0;
    for (const std::string& line : c.logged) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.members << ": " << line << "\n" << log;
    }
    std::string xml = app_.ReadConfig();
    EXPECT_NE(xml.find("<Item Name=\"st_smooth_strength\">" + c.written_smooth + "</Item>"),
              std::string::npos)
        << c.members << "\n"
        << xml;
    EXPECT_NE(xml.find("<Item Name=\"st_contrast_strength\">" + c.written_contrast + "</Item>"),
              std::string::npos)
        << c.members;
  }
}

TEST_F(CommandsTest, HostTextCannotStartALineOfTheLog) {
  engine_->SetEnabled(kEffectBeautify, true);
  engine_->SetEnabled(kEffectFilter, true);
  const struct {
    int type;
    std::string json;
  } cases[] = {
      {1, "{\nERROR : forged\n}"},                         // not JSON
      {1, "{\n\"filter\":\"Warm\"\r\nERROR : forged\n}"},  // JSON with line breaks
      {1, "{\"filter\":\"Warm\\nERROR : forged\"}"},       // an escape in a filter name
      {1, "{\"filter\":\"Warm\\u000dERROR : forged\"}"},
      {0, "{\"beautify\":{\"x\\nERROR : forged\":true}}"},  // in a member name
      {0, "{\"beautify\":{\"st_smooth_strength\\nERROR : forged\":5}}"},
      {0, "[\"\\nERROR : forged\"]"},
      {3, "{\"background\":{\"name\":\"Study\\nERROR : forged\"}}"},  // a background name
  };
  for (const auto& c : cases) {
    log_.Mark();
    engine_->SetParams(c.type, c.json);
    std::istringstream lines(log_.Text());
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_TRUE(line.rfind("INFO : ", 0) == 0 || line.rfind("ERROR : ", 0) == 0) << c.json << "\n"
                                                                                   << log_.Text();
      EXPECT_EQ(line.find("\r"), std::string::npos) << c.json;
    }
    EXPECT_GE(count, 1) << c.json;
    EXPECT_FALSE(log_.Has("\nERROR : forged")) << c.json;
  }
}

// File names come from the settings file, which a user (or anyone who can write it) edits: a
// line break in one must not forge a line of the log, in the engine's lines or in the library's
// reasons.
TEST_F(CommandsTest, FileNamesFromTheSettingsFileCannotStartALineOfTheLog) {
  const std::string forged = "x&#10;ERROR : forged";
  std::string xml = app_.ReadConfig();
  xml.replace(xml.find("</st_filter>"), 0, "<Item Name=\"Evil\" File=\"" + forged + ".model\"/>");
  xml.replace(xml.find("</st_sticker>"), 0,
              "<Item ID=\"7\" Name=\"Evil\" File=\"" + forged + ".zip\"/>");
  xml.replace(xml.find("</st_background>"), 0,
              "<Item Name=\"Evil\" File=\"" + forged + ".png\"/><Item Name=\"n&#10;ERROR : forged" +
                  std::string(130, 'n') + "\" File=\"long.png\"/>");
  testsupport::WriteFile(app_.config_path(), xml);
  log_.Mark();
  TestEngine engine(app_.dir());
  engine.LoadParams();  // the name over 127 bytes is logged as it is skipped
  ASSERT_TRUE(engine.CheckBeautify());  // stickers need the detector
  engine.SetEnabled(kEffectFilter, true);
  engine.SetEnabled(kEffectSticker, true);
  engine.SetEnabled(kEffectBackground, true);
  engine.SetParams(kEffectFilter, "{\"filter\":\"Evil\"}");
  engine.SetParams(kEffectSticker, "{\"sticker\":7}");
  engine.SetParams(kEffectSticker, "{\"sticker\":8}");  // lists every sticker
  engine.SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Evil\"}}");
  const std::string log = log_.Text();
  EXPECT_NE(log.find("x\\x0aERROR : forged.model"), std::string::npos) << log;
  EXPECT_NE(log.find("x\\x0aERROR : forged.zip"), std::string::npos) << log;
  EXPECT_NE(log.find("x\\x0aERROR : forged.png"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nERROR : forged"), std::string::npos) << log;
}

// Two Items of one name: the command chose the first, and the first is what the file keeps and
// the next start reads (both were marked, and the start took the last).
TEST_F(CommandsTest, OfTwoBackgroundsOfOneNameTheFirstIsChosenAndKept) {
  std::string xml = app_.ReadConfig();
  xml.replace(xml.find("</st_background>"), 0, "<Item Name=\"Study\" File=\"dusk.png\"/>");
  testsupport::WriteFile(app_.config_path(), xml);
  TestEngine engine(app_.dir());
  engine.LoadParams();
  engine.SetEnabled(kEffectBackground, true);
  engine.SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}");
  const std::string study = app_.dir() + "vppres/backgrounds/study.png";
  EXPECT_EQ(engine.GetStatus().background_image, study);
  const std::string saved = app_.ReadConfig();
  EXPECT_NE(saved.find("File=\"study.png\" Selected=\"Yes\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("File=\"dusk.png\" Selected"), std::string::npos) << saved;
  TestEngine next(app_.dir());
  next.LoadParams();
  EXPECT_EQ(next.GetStatus().background_image, study);
}

// A link in vppres/backgrounds that points elsewhere is refused as a File with a folder in it
// is: the picture shown is one put into the folder, not whatever a link there reaches.
TEST_F(CommandsTest, ALinkInTheBackgroundsFolderIsRefused) {
  namespace fs = std::filesystem;
  AppFolder app(vpptest::AppParts{.backgrounds = false});
  fs::create_directories(app.dir_path() / "vppres/backgrounds");
  fs::copy_file(vpptest::kBuiltAppDir + "vppres/backgrounds/study.png",
                app.dir_path() / "vppres/backgrounds/study.png");
  fs::create_symlink(vpptest::kBuiltAppDir + "vppres/backgrounds/dusk.png",
                     app.dir_path() / "vppres/backgrounds/dusk.png");
  TestEngine engine(app.dir());
  engine.LoadParams();
  engine.SetEnabled(kEffectBackground, true);
  log_.Mark();
  engine.SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Dusk\"}}");
  EXPECT_TRUE(Logged("ERROR : st_mobile_background_set_image return fail code:-5")) << log_.Text();
  EXPECT_FALSE(Logged("Success set background"));
  engine.SetParams(kEffectBackground, "{\"background\":{\"mode\":\"image\",\"name\":\"Study\"}}");
  EXPECT_TRUE(Logged("Success set background: mode=image"));
  EXPECT_EQ(engine.GetStatus().background_image, app.dir() + "vppres/backgrounds/study.png");
}

// A host that sends far faster than the commands apply is told once while it lasts: the flood
// goes on while a command that ends frees a place now and then (that place used to end the run,
// and the next drop logged again, once per command applied).
TEST_F(CommandsTest, AFloodOfCommandsIsLoggedOnceWhileItLasts) {
  char on[] = "setenabled##2##1";
  engine_->DispatchPipeMessage(on);
  auto change = [&](int i) {
    std::string text = "setparams##2##{\"sticker\":" + std::to_string(i % 3) + "}";
    engine_->DispatchPipeMessage(text.data());
  };
  for (int i = 0; i < 1100; ++i) change(i);  // 1024 wait; the rest push the oldest out
  const char kFlood[] = "Effect commands come faster than they apply";
  EXPECT_EQ(log_.Count(kFlood), 1);
  // A command applies (sticker changes read a package each: the queue stays long), freeing a
  // place; the flood goes on.
  const int applied = log_.Count("Success set sticker");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Count("Success set sticker") > applied; }));
  for (int i = 0; i < 20; ++i) change(i);
  EXPECT_EQ(log_.Count(kFlood), 1) << log_.Text().substr(0, 4000);
  engine_->ReleaseNow();
}

TEST_F(CommandsTest, FilterNamesMatchExactly) {
  engine_->SetEnabled(kEffectFilter, true);
  engine_->SetParams(kEffectFilter, "{\"filter\":\"warm\"}");
  EXPECT_TRUE(Logged("ERROR : Want to set filter [warm] but not found\n"));
  EXPECT_EQ(engine_->GetStatus().filter_style, app_.dir() + "vppres/filters/natural.model");
  EXPECT_FALSE(engine_->SetFilterStyle(""));

  log_.Mark();
  engine_->SetParams(kEffectFilter, "{\"filter\":\"Warm\"}");
  EXPECT_TRUE(Logged("INFO : Want to set filter : Warm\n"));
  EXPECT_TRUE(Logged("INFO : Success set filter: " + app_.dir() + "vppres/filters/warm.model\n"));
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
  fs::copy_file(vpptest::kBuiltAppDir + "vppres/stickers/crown.zip",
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

TEST_F(CommandsTest, ADamagedFilterIsRefusedAtOnceAndNeitherUsedNorSaved) {
  namespace fs = std::filesystem;
  AppFolder app(vpptest::AppParts{.filters = false});
  fs::create_directories(app.dir_path() / "vppres/filters");
  for (const char* name : {"natural.model", "warm.model"}) {
    fs::copy_file(vpptest::kBuiltAppDir + "vppres/filters/" + name,
                  app.dir_path() / "vppres/filters" / name);
  }
  testsupport::WriteFile(app.dir_path() / "vppres/filters/broken.model", "PK not a filter");
  std::string xml = app.ReadConfig();
  xml.replace(xml.find("</st_filter>"), 0, "<Item Name=\"Broken\" File=\"broken.model\"/>");
  testsupport::WriteFile(app.config_path(), xml);
  TestEngine engine(app.dir());
  engine.LoadParams();
  ASSERT_TRUE(engine.CheckFilter());
  engine.SetEnabled(kEffectFilter, true);
  vpptest::I420Frame in = vpptest::Astronaut(128, 128), natural(128, 128), warm(128, 128);
  ASSERT_TRUE(vpptest::Process(&engine, in, &natural));
  // A new look is read when it is chosen and shows on the next frame.
  engine.SetParams(kEffectFilter, "{\"filter\":\"Warm\"}");
  ASSERT_TRUE(vpptest::Process(&engine, in, &warm));
  EXPECT_GT(vpptest::MaxDiff(warm, natural), 10);
  std::string saved = app.ReadConfig();

  log_.Mark();
  engine.SetParams(kEffectFilter, "{\"filter\":\"Broken\"}");
  EXPECT_TRUE(
      Logged("ERROR : st_mobile_gl_filter_set_style return fail code:-6 (damaged or wrong "
             "kind of file) for " +
             app.dir() + "vppres/filters/broken.model; the filter stays as it was\n"))
      << log_.Text();
  EXPECT_FALSE(Logged("Success set filter"));
  EXPECT_EQ(app.ReadConfig(), saved);  // the Warm selection stays for the next run
  EXPECT_EQ(engine.GetStatus().filter_style, app.dir() + "vppres/filters/warm.model");
  // The frames go on with the look in force.
  for (int i = 0; i < 2; ++i) {
    vpptest::I420Frame out(128, 128);
    ASSERT_TRUE(vpptest::Process(&engine, in, &out));
    EXPECT_EQ(vpptest::MaxDiff(out, warm), 0);
  }
}

TEST_F(CommandsTest, EffectCommandsApplyInOrderOffThePipeThread) {
  // setenabled before setparams: the parameters are not dropped as "sent while every effect is
  // off", and the pipe thread is back before they are applied.
  char on[] = "setenabled##2##1";
  char pick[] = "setparams##2##{\"sticker\":1}";
  engine_->DispatchPipeMessage(on);
  engine_->DispatchPipeMessage(pick);
  engine_->WaitForEffectCommands();
  EXPECT_TRUE(engine_->GetStatus().sticker_enabled);
  EXPECT_TRUE(Logged("INFO : Success set sticker " + app_.dir() + "vppres/stickers/glasses.zip\n"));
  EXPECT_NE(app_.ReadConfig().find("File=\"glasses.zip\" Selected=\"Yes\""), std::string::npos);
}

TEST_F(CommandsTest, QuitIsNotKeptWaitingBehindEffectCommands) {
  // Sticker changes read a package each: a queue of them takes a while to apply.
  char on[] = "setenabled##2##1";
  engine_->DispatchPipeMessage(on);
  constexpr int kChanges = 200;
  for (int i = 0; i < kChanges; ++i) {
    std::string text = "setparams##2##{\"sticker\":" + std::to_string(i % 3) + "}";
    engine_->DispatchPipeMessage(text.data());
  }
  char quit[] = "quit";
  engine_->DispatchPipeMessage(quit);
  // Handled on this thread at once, while changes still wait.
  EXPECT_TRUE(engine_->GetStatus().stop);
  std::string log = log_.Text();
  size_t quit_at = log.find("Receive quit command from parent process, quit process.");
  ASSERT_NE(quit_at, std::string::npos);
  int applied = 0;
  for (size_t p = log.find("Success set sticker"); p != std::string::npos && p < quit_at;
       p = log.find("Success set sticker", p + 1)) {
    ++applied;
  }
  EXPECT_LT(applied, kChanges);
  // The end drops what still waits, after the change that runs.
  engine_->ReleaseNow();
  EXPECT_TRUE(Logged("INFO : Effect commands dropped at the end: "));
  char late[] = "setenabled##0##1";
  engine_->DispatchPipeMessage(late);
  EXPECT_TRUE(Logged("Effect command after the end ignored"));
  EXPECT_FALSE(engine_->GetStatus().beautify_enabled);
}

}  // namespace
}  // namespace qoru

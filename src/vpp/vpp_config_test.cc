/*
 * Tests for VppConfig against real files in a temporary tree. Each test writes
 * vppres/VppConfig.xml, builds a VppConfig (which loads at once), then checks what the readers
 * return, the text the writers save, what standard output shows, and log lines counted through
 * LogCapture. Writers reload from disk before each change, so several tests write through one
 * object and then read back with a fresh one. Failure cases check that nothing is written and that
 * each run of one load failure logs once.
 */
#include "vpp/vpp_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/bounded_xml.h"
#include "common/testing/test_support.h"
#include "vpp/testing/log_capture.h"

namespace qoru {
namespace {

using testsupport::ReadFile;
using testsupport::TempTree;
using testsupport::WriteFile;

// tree_ is declared before log_, so it is built first and its path is ready when log_ is
// initialized.
class VppConfigTest : public testing::Test {
 protected:
  VppConfigTest() : log_(tree_.path() / "test.log") {}
  std::string AppDir() const { return tree_.str() + "/"; }
  // The path VppConfig builds from the app folder, which is checked against path() below.
  std::string ConfigPath() const { return AppDir() + "vppres/VppConfig.xml"; }
  void WriteConfig(const std::string& xml) { WriteFile(ConfigPath(), xml, true); }

  TempTree tree_{"vpp_config_test"};
  vpptest::LogCapture log_;
};

// Each list mixes kept and skipped Items: beautify keeps 4 of 7, filters 2 of 4, stickers 3 of 4.
// The comment before the root shows that the root is found as the first element, not the first
// node. There is no st_background or SaveFrame.
const char kFull[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment before the root -->
<VppConfig>
  <st_beautify Enabled="No">
    <Item Name="st_smooth_strength">60</Item>
    <Item Name="">10</Item>
    <Item Name="st_whiten_strength"></Item>
    <Item>20</Item>
    <Item Name="st_redden_strength">abc</Item>
    <Item Name="st_contrast_strength">42xyz</Item>
    <Item Name="st_sharpen_strength"> -7</Item>
  </st_beautify>
  <st_filter>
    <Item Name="Warm" File="warm.model"/>
    <Item Name="Film" File="film.model" Selected="No"/>
    <Item Name="NoFile"/>
    <Item File="noname.model"/>
  </st_filter>
  <st_sticker>
    <Item ID="3" Name="Crown" File="crown.zip"/>
    <Item Name="Hat" File="hat.zip" Selected=""/>
    <Item ID="-2" Name="Ears" File="ears.zip"/>
    <Item ID="9" Name="" File="x.zip"/>
  </st_sticker>
</VppConfig>
)";

// Beautify trace: smooth 60 is kept; Name="" and the Item without Name are skipped, and so is
// whiten with empty text; redden "abc" gives 0, contrast "42xyz" gives 42 and sharpen " -7" gives
// -7.
TEST_F(VppConfigTest, ReadsListsInFileOrderSkippingInvalidItems) {
  WriteConfig(kFull);
  VppConfig config(AppDir());
  ASSERT_TRUE(config.loaded());
  EXPECT_EQ(config.path(), ConfigPath());

  std::vector<BeautifyParamRecord> beautify;
  config.ReadBeautifyParams(&beautify);
  ASSERT_EQ(beautify.size(), 4u);
  EXPECT_STREQ(beautify[0].name, "st_smooth_strength");
  EXPECT_EQ(beautify[0].value, 60);
  EXPECT_STREQ(beautify[1].name, "st_redden_strength");
  EXPECT_EQ(beautify[1].value, 0);   // non-numeric text
  EXPECT_EQ(beautify[2].value, 42);  // leading integer
  // strtoll skips the leading blank before the sign.
  EXPECT_EQ(beautify[3].value, -7);

  std::vector<FilterRecord> filters;
  config.ReadFilters(&filters);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_STREQ(filters[0].name, "Warm");
  EXPECT_STREQ(filters[0].file, "warm.model");
  EXPECT_FALSE(filters[0].selected);
  EXPECT_TRUE(filters[1].selected);  // Selected="No" selects all the same

  std::vector<StickerRecord> stickers;
  config.ReadStickers(&stickers);
  ASSERT_EQ(stickers.size(), 3u);
  EXPECT_EQ(stickers[0].id, 3);
  EXPECT_FALSE(stickers[0].selected);
  EXPECT_EQ(stickers[1].id, 0);  // ID missing
  EXPECT_TRUE(stickers[1].selected);
  EXPECT_EQ(stickers[2].id, -2);
}

// A field holds 127 bytes plus the terminating NUL, so 127 fits and 128 is refused. Four Items are
// refused: a filter by Name, a filter by File, one sticker and one beautify Item, which makes four
// log lines.
TEST_F(VppConfigTest, NamesOver127BytesSkipTheItem) {
  std::string n127(127, 'a'), n128(128, 'b');
  WriteConfig("<r><st_filter><Item Name=\"" + n127 + "\" File=\"f.model\"/><Item Name=\"" + n128 +
              "\" File=\"g.model\"/><Item Name=\"ok\" File=\"" + n128 +
              "\"/></st_filter><st_sticker><Item ID=\"1\" Name=\"s\" File=\"" + n128 +
              "\"/></st_sticker><st_beautify><Item Name=\"" + n128 +
              "\">5</Item></st_beautify></r>");
  VppConfig config(AppDir());
  std::vector<FilterRecord> filters;
  config.ReadFilters(&filters);
  ASSERT_EQ(filters.size(), 1u);
  // The char array is compared as a std::string, so the whole 127-byte name must match.
  EXPECT_EQ(filters[0].name, n127);
  std::vector<StickerRecord> stickers;
  config.ReadStickers(&stickers);
  EXPECT_TRUE(stickers.empty());
  std::vector<BeautifyParamRecord> beautify;
  config.ReadBeautifyParams(&beautify);
  EXPECT_TRUE(beautify.empty());
  EXPECT_EQ(log_.Count("over 127 bytes"), 4);
}

// Only a '/' or exactly "." or ".." is refused; names that merely contain dots are bare names of
// the folder and are kept.
TEST_F(VppConfigTest, FileNamesThatLeaveTheirFolderSkipTheItem) {
  struct Case {
    const char* file;
    bool kept;
  } cases[] = {
      {"../../outside.model", false},
      {"sub/inner.model", false},
      {"/etc/passwd", false},
      {"..", false},
      {".", false},
      {"a..b.model", true},
      {".hidden.model", true},
      {"warm.model", true},
  };
  for (const Case& c : cases) {
    // Counts restart at each case, so a refused File shows exactly two lines, one per list.
    log_.Mark();
    WriteConfig(std::string("<r><st_filter><Item Name=\"F\" File=\"") + c.file +
                "\" Selected=\"Yes\"/></st_filter><st_sticker><Item ID=\"1\" Name=\"S\" File=\"" +
                c.file + "\"/></st_sticker></r>");
    VppConfig config(AppDir());
    std::vector<FilterRecord> filters;
    std::vector<StickerRecord> stickers;
    config.ReadFilters(&filters);
    config.ReadStickers(&stickers);
    EXPECT_EQ(filters.size(), c.kept ? 1u : 0u) << c.file;
    EXPECT_EQ(stickers.size(), c.kept ? 1u : 0u) << c.file;
    EXPECT_EQ(log_.Count("File is not a file name of its folder"), c.kept ? 0 : 2) << c.file;
  }
}

// SaveFrame text is read by tinyxml2's QueryBoolText, which takes a number or true/false. "yes"
// and an empty element fail it and mean off. SaveCount is read only when SaveFrame is on.
TEST_F(VppConfigTest, SaveFrameAndSaveCount) {
  struct Case {
    const char* elements;
    bool save_frame;
    int save_count;
  } cases[] = {
      {"", false, 0},
      {"<SaveFrame>1</SaveFrame>", true, 0},
      {"<SaveFrame>true</SaveFrame><SaveCount/>", true, 100},
      {"<SaveFrame>true</SaveFrame><SaveCount></SaveCount>", true, 100},
      {"<SaveFrame>2</SaveFrame><SaveCount>7</SaveCount>", true, 7},
      {"<SaveFrame>1</SaveFrame><SaveCount>abc</SaveCount>", true, 0},
      {"<SaveFrame>0</SaveFrame><SaveCount>5</SaveCount>", false, 0},
      {"<SaveFrame>false</SaveFrame><SaveCount>5</SaveCount>", false, 0},
      {"<SaveFrame>yes</SaveFrame><SaveCount>5</SaveCount>", false, 0},
      {"<SaveFrame/><SaveCount>5</SaveCount>", false, 0},
  };
  for (const Case& c : cases) {
    WriteConfig(std::string("<r>") + c.elements + "</r>");
    VppConfig config(AppDir());
    // Starting from the opposite values proves the reader sets both outputs in every case.
    bool save_frame = !c.save_frame;
    int save_count = -1;
    config.ReadSaveFrame(&save_frame, &save_count);
    EXPECT_EQ(save_frame, c.save_frame) << c.elements;
    EXPECT_EQ(save_count, c.save_count) << c.elements;
  }
}

// Each case must fail to load, print the error prefix, leave the readers empty and write nothing.
// "deep" uses -1 because its exact error code is not checked. The "huge" file exceeds the byte
// bound by its wrapper and is refused before parsing.
TEST_F(VppConfigTest, BadFilesPrintTheErrorAndLeaveListsEmpty) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    int error;
  } cases[] = {
      {"missing", "", tinyxml2::XML_ERROR_FILE_NOT_FOUND},
      {"empty", " ", tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
      {"malformed", "<r><st_filter></r>", tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
      {"deep", std::string(20000, '<').replace(0, 0, "<r>"), -1},
      {"nested",
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "<a>";
         return s;
       }(),
       tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED},
      {"huge", "<r><x>" + std::string(xml::kMaxXmlFileBytes, 'x') + "</x></r>",
       tinyxml2::XML_ERROR_FILE_READ_ERROR},
      // A FIFO nobody writes to would block the open for ever.
      {"fifo", "", tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED},
  };
  for (const Case& c : cases) {
    // The missing and fifo cases need no file left over from the previous case.
    std::filesystem::remove(ConfigPath());
    if (!c.content.empty()) WriteConfig(c.content);
    if (std::string(c.what) == "fifo") {
      ASSERT_EQ(mkfifo(ConfigPath().c_str(), 0600), 0);
    }
    log_.Mark();
    testing::internal::CaptureStdout();
    VppConfig config(AppDir());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(config.loaded()) << c.what;
    std::string expected = "Error occurred when load [" + ConfigPath() + "][";
    // rfind at position 0 checks that the output starts with the prefix.
    EXPECT_EQ(out.rfind(expected, 0), 0u) << c.what << ": " << out;
    // Only cases with a known code check the number inside the brackets.
    if (c.error >= 0) {
      EXPECT_NE(out.find(expected + std::to_string(c.error) + "]"), std::string::npos) << out;
    }
    std::vector<FilterRecord> filters;
    config.ReadFilters(&filters);
    EXPECT_TRUE(filters.empty());
    bool save_frame = true;
    int save_count = 1;
    config.ReadSaveFrame(&save_frame, &save_count);
    EXPECT_FALSE(save_frame);
    // Writers need a file to reload: nothing is written.
    EXPECT_FALSE(config.WriteEnabled("st_filter", true)) << c.what;
    if (c.content.empty()) {
      // A failed reload must not create the file. A FIFO path stays, because the test made it.
      EXPECT_TRUE(std::string(c.what) == "fifo" || !std::filesystem::exists(ConfigPath()));
    }
    // The log has it too, once for the run of failures (the writer's reload failed again).
    EXPECT_EQ(log_.Count("Error occurred when load [" + ConfigPath() + "]["), 1) << c.what;
  }
}

// The root is named "anything". Writers for the missing st_filter and st_beautify return false and
// leave the file byte for byte. The present, empty st_sticker takes both attributes and still
// prints as a self-closing element.
TEST_F(VppConfigTest, RootAndListElementsAreFoundWhereverTheyAre) {
  // Root name is free; a missing list stays empty and its writer writes nothing.
  WriteConfig("<?xml version=\"1.0\"?><anything><st_sticker/></anything>");
  VppConfig config(AppDir());
  std::vector<BeautifyParamRecord> beautify;
  config.ReadBeautifyParams(&beautify);
  EXPECT_TRUE(beautify.empty());
  std::string before = ReadFile(ConfigPath());
  EXPECT_FALSE(config.WriteFilterSelection("Warm"));
  EXPECT_FALSE(config.WriteEnabled("st_beautify", true));
  EXPECT_EQ(ReadFile(ConfigPath()), before);
  EXPECT_TRUE(config.WriteEnabled("st_sticker", false));
  EXPECT_NE(ReadFile(ConfigPath()).find("<st_sticker Enabled=\"No\" Modified=\"true\"/>"),
            std::string::npos);
}

// kFull has neither st_background nor SaveFrame, so WriteEnabled appends a new section at the
// root's end. WriteBackground then adds Mode and Strength after Enabled and Modified. "Study"
// names no Item, so nothing is selected.
TEST_F(VppConfigTest, TheBackgroundSectionIsMadeWhenMissingAndReadBack) {
  WriteConfig(kFull);
  VppConfig config(AppDir());
  std::string mode;
  int strength = 0;
  config.ReadBackgroundMode(&mode, &strength);  // no section: the defaults
  EXPECT_EQ(mode, "blur");
  EXPECT_EQ(strength, 70);
  ASSERT_TRUE(config.WriteEnabled("st_background", true));
  ASSERT_TRUE(config.WriteBackground("image", 35, "Study"));
  std::string xml = ReadFile(ConfigPath());
  EXPECT_NE(xml.find("<st_background Enabled=\"Yes\" Modified=\"true\" Mode=\"image\" "
                     "Strength=\"35\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<st_filter>"), std::string::npos);  // the rest kept
  // The writer left its reloaded and changed document in config, so no Load is needed to see 35.
  config.ReadBackgroundMode(&mode, &strength);
  EXPECT_EQ(mode, "image");
  EXPECT_EQ(strength, 35);

  // Values a hand may have written: unknown modes blur, strengths are clamped; the selection
  // moves to the named picture.
  struct Case {
    const char* attributes;
    const char* mode;
    int strength;
  } cases[] = {{"Mode=\"sepia\" Strength=\"250\"", "blur", 100},
               {"Mode=\"image\" Strength=\"-3\"", "image", 0},
               {"Strength=\"\"", "blur", 70}};
  for (const Case& c : cases) {
    WriteConfig(std::string("<VppConfig><st_background ") + c.attributes +
                "><Item Name=\"A\" File=\"a.png\" Selected=\"Yes\"/><Item Name=\"B\" "
                "File=\"b.png\"/></st_background><SaveFrame>0</SaveFrame></VppConfig>");
    VppConfig again(AppDir());
    again.ReadBackgroundMode(&mode, &strength);
    EXPECT_EQ(mode, c.mode) << c.attributes;
    EXPECT_EQ(strength, c.strength) << c.attributes;
  }
  // It loads the last case's file, where A is selected. Writing "B" removes A's mark and sets B's,
  // because the first Item of that name is marked and every other Item is unmarked.
  VppConfig last(AppDir());
  ASSERT_TRUE(last.WriteBackground("blur", 10, "B"));
  std::vector<FilterRecord> pictures;
  last.Load();
  last.ReadBackgrounds(&pictures);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_FALSE(pictures[0].selected);
  EXPECT_TRUE(pictures[1].selected);
}

// One object makes five writes, each reloading first. strcasecmp matches "ST_SMOOTH_STRENGTH" and
// "warm" despite case; 150 is saved unclamped; st_enlarge_eye_ratio names no Item, so nothing is
// added. Sticker id 0 selects Hat, which has no ID.
TEST_F(VppConfigTest, WritersChangeOnlyWhatTheyAddress) {
  WriteConfig(kFull);
  VppConfig config(AppDir());

  BeautifyParamRecord smooth, red, unknown;
  snprintf(smooth.name, sizeof smooth.name, "ST_SMOOTH_STRENGTH");  // case does not matter
  smooth.value = 150;                                               // written as sent
  snprintf(red.name, sizeof red.name, "st_redden_strength");
  red.value = -3;
  snprintf(unknown.name, sizeof unknown.name, "st_enlarge_eye_ratio");  // no Item: dropped
  unknown.value = 9;
  ASSERT_TRUE(config.WriteBeautifyValues({smooth, red, unknown}));
  ASSERT_TRUE(config.WriteFilterSelection("warm"));
  ASSERT_TRUE(config.WriteStickerSelection(0));  // the Item without ID
  ASSERT_TRUE(config.WriteEnabled("st_beautify", true));
  ASSERT_TRUE(config.WriteEnabled("st_filter", false));

  std::string xml = ReadFile(ConfigPath());
  EXPECT_EQ(xml.find("st_enlarge_eye_ratio"), std::string::npos);
  EXPECT_NE(xml.find("<st_beautify Enabled=\"Yes\" Modified=\"true\">"), std::string::npos);
  EXPECT_NE(xml.find("<st_filter Enabled=\"No\" Modified=\"true\">"), std::string::npos);
  // Non-compact printing indents four spaces per level, and the Item is two levels under the root,
  // which gives eight spaces.
  EXPECT_NE(xml.find("\n        <Item Name=\"st_smooth_strength\">150</Item>"), std::string::npos)
      << "indented, value as sent: " << xml;

  VppConfig reread(AppDir());
  std::vector<BeautifyParamRecord> beautify;
  reread.ReadBeautifyParams(&beautify);
  ASSERT_EQ(beautify.size(), 4u);
  EXPECT_EQ(beautify[0].value, 150);
  EXPECT_EQ(beautify[1].value, -3);
  // Index 2 is contrast ("42xyz"): no record named it, so its text is kept.
  EXPECT_EQ(beautify[2].value, 42);  // untouched Items keep their text
  std::vector<FilterRecord> filters;
  reread.ReadFilters(&filters);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_TRUE(filters[0].selected);
  EXPECT_FALSE(filters[1].selected);  // Selected="No" removed
  // The Item without Name (skipped by the reader) lost its mark too.
  EXPECT_EQ(xml.find("<Item File=\"noname.model\" Selected"), std::string::npos);
  std::vector<StickerRecord> stickers;
  reread.ReadStickers(&stickers);
  ASSERT_EQ(stickers.size(), 3u);
  // Crown (3) and Ears (-2) do not equal 0, so they stay unselected.
  EXPECT_FALSE(stickers[0].selected);
  EXPECT_TRUE(stickers[1].selected);
  EXPECT_FALSE(stickers[2].selected);

  // The reused object reloads first, so its earlier in-memory state plays no part. The mark moves
  // from Hat to Ears.
  ASSERT_TRUE(config.WriteStickerSelection(-2));
  VppConfig third(AppDir());
  stickers.clear();
  third.ReadStickers(&stickers);
  EXPECT_FALSE(stickers[1].selected);
  EXPECT_TRUE(stickers[2].selected);
}

// Because each writer reloads, an Item added by hand between two writes survives the second write
// and can be selected by it; saving the document kept from construction would drop Cool.
TEST_F(VppConfigTest, EachWriteReloadsEditsMadeMeanwhile) {
  WriteConfig(kFull);
  VppConfig config(AppDir());
  ASSERT_TRUE(config.WriteFilterSelection("Film"));
  // Someone edits the file between two writes: a new filter appears.
  std::string xml = ReadFile(ConfigPath());
  // A replace with length 0 inserts Cool just before the closing tag, so it becomes the third
  // filter.
  xml.replace(xml.find("</st_filter>"), 0, "<Item Name=\"Cool\" File=\"cool.model\"/>");
  WriteFile(ConfigPath(), xml);
  ASSERT_TRUE(config.WriteFilterSelection("COOL"));
  VppConfig reread(AppDir());
  std::vector<FilterRecord> filters;
  reread.ReadFilters(&filters);
  ASSERT_EQ(filters.size(), 3u);
  EXPECT_STREQ(filters[2].name, "Cool");
  EXPECT_TRUE(filters[2].selected);
  EXPECT_FALSE(filters[1].selected);
}

// A child process writes in an endless loop while the parent parses the file 400 times; any load
// that is not XML_SUCCESS counts as torn.
TEST_F(VppConfigTest, WritesReplaceTheFileWholeEvenWhenKilledMidway) {
  // A writer killed at any moment (a signal during a command flood) must leave a whole file:
  // the old one or the new one, never an empty or half-written one.
  WriteConfig(kFull);
  pid_t writer = fork();
  if (writer == 0) {
    VppConfig config(AppDir());
    // The loop never ends, so the child stops only when SIGKILL arrives and never returns into the
    // test framework.
    for (int i = 0;; ++i) config.WriteFilterSelection(i % 2 ? "Warm" : "Film");
  }
  ASSERT_GT(writer, 0);
  int torn = 0, reads = 0;
  for (; reads < 400; ++reads) {
    tinyxml2::XMLDocument doc;
    if (xml::LoadBoundedXml(ConfigPath(), &doc) != tinyxml2::XML_SUCCESS) ++torn;
  }
  // SIGKILL may land mid-write. waitpid then reaps the child before the file is checked.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads while the writer ran";
  VppConfig after(AppDir());
  std::vector<FilterRecord> filters;
  after.ReadFilters(&filters);
  EXPECT_EQ(filters.size(), 2u);
  // No temporary file stays beside it, whatever the moment of the kill was... except the one of
  // a write cut by the kill itself, which starts with a dot and is never read.
  for (const auto& e : std::filesystem::directory_iterator(AppDir() + "vppres")) {
    std::string name = e.path().filename();
    // Only the config file and a leftover with the temporary-name prefix may be in the folder.
    EXPECT_TRUE(name == "VppConfig.xml" || name.rfind(".VppConfig.xml.part-", 0) == 0) << name;
  }
}

// With the file made read-only for its owner, the reload still succeeds but the save fails. It
// must log once and leave the bytes equal to kFull.
TEST_F(VppConfigTest, AFailedSaveIsLoggedAndLeavesTheFile) {
  WriteConfig(kFull);
  VppConfig config(AppDir());
  std::filesystem::permissions(ConfigPath(), std::filesystem::perms::owner_read);
  EXPECT_FALSE(config.WriteFilterSelection("Film"));
  EXPECT_EQ(log_.Count("Failed to save " + ConfigPath()), 1);
  // Full owner permissions are restored before the content check and the tree's removal.
  std::filesystem::permissions(ConfigPath(), std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadFile(ConfigPath()), kFull);
}

}  // namespace
}  // namespace qoru

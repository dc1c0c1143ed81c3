/*
 * Tests the product configuration reader against real files in a private temporary tree. Each test
 * writes ProductConfig.xml beside or above a fake program path, plus optional per-client Language
 * files below a private XDG_CONFIG_HOME, and then builds a reader. Launcher() builds a
 * launcher-role reader whose error boxes are captured in boxes_ so they can be counted;
 * updater-role readers are built directly and show no box. The cases pin down which file is found,
 * how a broken document can still yield a complete root for launch settings but not for GetValue,
 * and how values past their limits read as absent.
 */
#include "common/config_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"

namespace {

using Role = ConfigParser::Role;

class ConfigParserTest : public ::testing::Test {
 protected:
  // The fake program sits in app/bin, so its parent folder app is the second place a configuration
  // file is looked for. XDG_CONFIG_HOME is overwritten so that the language lookup reads only
  // files this fixture writes.
  void SetUp() override {
    bin_ = tmp_.str() + "/app/bin";
    std::filesystem::create_directories(bin_);
    exe_ = bin_ + "/nelolaunch";
    setenv("XDG_CONFIG_HOME", (tmp_.str() + "/config").c_str(), 1);
  }
  void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void WriteConfig(const std::string& body, const std::string& folder = "") {
    WriteFile((folder.empty() ? bin_ : folder) + "/ProductConfig.xml", body);
  }
  void WriteLanguage(const std::string& name, const std::string& value) {
    // An empty name gives config//Language, which is the same file as config/Language: the place a
    // reader with an empty client name looks.
    WriteFile(tmp_.str() + "/config/" + name + "/Language", value);
  }
  // A launcher-role reader that records its error boxes instead of showing them.
  std::unique_ptr<ConfigParser> Launcher() {
    // Cleared for each new reader, so boxes_ counts only the boxes shown while the latest reader
    // was constructed.
    boxes_.clear();
    return std::make_unique<ConfigParser>(
        Role::kLauncher, exe_, [this](const std::string& text, const std::string& caption) {
          // Each box is kept as "caption: text", the form MissingFile compares against.
          boxes_.push_back(caption + ": " + text);
        });
  }

  // Owns the temporary folder; everything written below it goes away with the fixture.
  testsupport::TempTree tmp_;
  std::string bin_, exe_;
  std::vector<std::string> boxes_;
};

// Both the program's folder and its parent hold a file, and the one beside the program wins. The
// lookups show that entities are decoded and surrounding whitespace is kept. An empty element and
// one whose first child is an element count as absent.
TEST_F(ConfigParserTest, LoadsBesideProgramWithEntitiesAndWhitespace) {
  WriteConfig(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Product>\n"
      "  <ProgName>client.exe</ProgName>\n  <LaunchName> a &amp; b </LaunchName>\n"
      "  <CacheName>缓存</CacheName>\n  <Empty></Empty>\n  <Nested><x/>t</Nested>\n"
      "</Product>\n");
  WriteConfig("<r><ProgName>parent.exe</ProgName></r>", tmp_.str() + "/app");
  auto p = Launcher();
  EXPECT_TRUE(p->IsLoaded());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(p->path(), bin_ + "/ProductConfig.xml");
  // Seeded so that a failed lookup can be seen to leave the output untouched, while a successful
  // one overwrites it.
  std::string v = "old";
  EXPECT_TRUE(p->GetValue("LaunchName", &v));
  EXPECT_EQ(v, " a & b ");
  EXPECT_TRUE(p->GetValue("CacheName", &v));
  EXPECT_EQ(v, "缓存");
  v = "old";
  EXPECT_FALSE(p->GetValue("Empty", &v));
  EXPECT_FALSE(p->GetValue("Nested", &v));  // first child is not text
  EXPECT_FALSE(p->GetValue("Missing", &v));
  EXPECT_FALSE(p->GetValue("launchname", &v));  // exact name only
  EXPECT_EQ(v, "old");
  // The client name is the ProgName value with its ".exe" ending removed: "client.exe" gives
  // "client".
  EXPECT_EQ(p->client_name(), "client");
}

TEST_F(ConfigParserTest, FoundInParentFolder) {
  WriteConfig("<r><ProgName>parent.exe</ProgName></r>", tmp_.str() + "/app");
  auto p = Launcher();
  EXPECT_TRUE(p->IsLoaded());
  EXPECT_EQ(p->path(), tmp_.str() + "/app/ProductConfig.xml");
  std::string v;
  EXPECT_TRUE(p->GetValue("ProgName", &v));
  EXPECT_EQ(v, "parent.exe");
}

TEST_F(ConfigParserTest, MissingFile) {
  // The empty-name folder says en-US, so a false IsChinese below proves the launcher read the
  // language despite the failed load.
  WriteLanguage("", "en-US");
  auto p = Launcher();
  EXPECT_FALSE(p->IsLoaded());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "错误: 启动器加载配置文件失败");
  // The second candidate is kept without checking it exists.
  EXPECT_EQ(p->path(), tmp_.str() + "/app/ProductConfig.xml");
  LaunchConfig lc;
  std::vector<std::string> args;
  EXPECT_FALSE(p->ReadLaunchConfig(&lc, &args));
  // The launcher still looks the language up, under the empty client name.
  EXPECT_FALSE(p->IsChinese());

  // The updater ends construction at the failure: no box, no language lookup.
  ConfigParser u(Role::kUpdater, exe_);
  EXPECT_FALSE(u.IsLoaded());
  // With no language read, IsChinese answers true.
  EXPECT_TRUE(u.IsChinese());

  // A program path without any folder has no file to look for.
  ConfigParser bare(Role::kUpdater, "updater");
  EXPECT_TRUE(bare.path().empty());
}

// The first root is complete but the text after it breaks the parse. IsLoaded and GetValue treat
// the file as failed, yet ReadLaunchConfig reads the recovered root. Because GetValue fails, the
// client name stays empty, so the language comes from the empty-name folder (en-US), not from the
// client folder (zh-CN).
TEST_F(ConfigParserTest, RootCompleteBeforeTheError) {
  WriteConfig("<r><ProgName>client.exe</ProgName><Pipe>p1</Pipe></r>\n<second>unclosed");
  WriteLanguage("", "en-US");
  WriteLanguage("client", "zh-CN");
  auto p = Launcher();
  EXPECT_FALSE(p->IsLoaded());
  EXPECT_EQ(boxes_.size(), 1u);
  LaunchConfig lc;
  std::vector<std::string> args;
  EXPECT_TRUE(p->ReadLaunchConfig(&lc, &args));
  EXPECT_EQ(lc.ProgName, "client.exe");
  EXPECT_EQ(lc.Pipe, "p1");
  std::string v;
  EXPECT_FALSE(p->GetValue("ProgName", &v));
  EXPECT_EQ(p->client_name(), "");
  EXPECT_FALSE(p->IsChinese());  // read under the empty name

  // An error inside the root leaves nothing.
  WriteConfig("<r><ProgName>client.exe</ProgName><Pipe>p1</r>");
  // Reassigning p builds a fresh reader over the rewritten file; the mismatched close inside the
  // root leaves no root at all.
  p = Launcher();
  EXPECT_FALSE(p->ReadLaunchConfig(&lc, &args));
}

// Calls the static parser directly with a whitespace-preserving document. Any content after the
// first root makes the result an error, but the root is kept whenever it closed before the error.
// A prolog, a comment, a '>' inside an attribute value and a close tag inside CDATA do not cut it
// short. An error inside the root, an unterminated comment before it or empty input leave no root.
TEST_F(ConfigParserTest, ParseTextKeepsOnlyACompleteRoot) {
  struct Case {
    const char* xml;
    bool ok;
    const char* root;  // nullptr: no root kept
  } cases[] = {
      {"<r><a>1</a></r>", true, "r"},
      {"<r/>junk", false, "r"},
      {"<?xml version=\"1.0\"?><!-- c --><r a=\"x>y\"><![CDATA[</r>]]></r><s", false, "r"},
      {"<r><a>1</a></r><s></t>", false, "r"},
      {"<r><a>1</a>", false, nullptr},
      {"<r><a>1</b></r>", false, nullptr},
      {"<!-- unterminated <r></r>", false, nullptr},
      {"<r></r><", false, "r"},
      {"<r>text</r>&", false, "r"},
      {"", false, nullptr},
      {"<r a='1' b=\"2\"/><!-- open", false, "r"},
      {"<r><r></r></r><s><t></s>", false, "r"},
  };
  for (const auto& c : cases) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLError err = ConfigParser::ParseText(c.xml, &doc);
    EXPECT_EQ(err == tinyxml2::XML_SUCCESS, c.ok) << c.xml;
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (c.root == nullptr) {
      EXPECT_EQ(root, nullptr) << c.xml;
    } else {
      ASSERT_NE(root, nullptr) << c.xml;
      EXPECT_STREQ(root->Name(), c.root) << c.xml;
    }
  }
}

// Launch settings are matched without regard to case (progname, PROTOCOL), unlike GetValue. For
// the repeated shortcut_cn the result is the second value: the later empty element does not clear
// it. Args keeps only Item children whose Value is exactly "true" and whose Name is non-empty.
// Names are entity-decoded, and only the first Args element is read.
TEST_F(ConfigParserTest, LaunchSettingsNamesAndArgs) {
  WriteConfig(
      "<r>\n"
      "  <progname>client.exe</progname>\n"
      "  <PROTOCOL>qoru</PROTOCOL>\n"
      "  <Pipe></Pipe>\n"
      "  <Shortcut_CN>旧</Shortcut_CN><shortcut_cn>新</shortcut_cn><shortcut_cn></shortcut_cn>\n"
      "  <shortcut_en>Old</shortcut_en>\n"
      "  <shortcut_new_cn>课堂</shortcut_new_cn><shortcut_new_en>Class</shortcut_new_en>\n"
      "  <Other>x</Other>\n"
      "  <Args>\n"
      "    <Item Value=\"true\" Name=\"-x\"/>\n"
      "    <Item Value=\"TRUE\" Name=\"-caps\"/>\n"
      "    <Item Name=\"-novalue\"/>\n"
      "    <Item Value=\"true\" Name=\"\"/>\n"
      "    <Item Value=\"true\"/>\n"
      "    <Item Value=\"false\" Name=\"-off\"/>\n"
      "    <Other Value=\"true\" Name=\"-other\"/>\n"
      "    <Item Value=\"true\" Name=\"--mode=a &amp; b\"/>\n"
      "  </Args>\n"
      "  <Args><Item Value=\"true\" Name=\"-second-args\"/></Args>\n"
      "</r>");
  WriteLanguage("", "en-US");
  auto p = Launcher();
  ASSERT_TRUE(p->IsLoaded());
  LaunchConfig lc;
  // Starts non-empty to show that ReadLaunchConfig appends to the vector rather than replacing it.
  std::vector<std::string> args = {"existing"};
  ASSERT_TRUE(p->ReadLaunchConfig(&lc, &args));
  EXPECT_EQ(lc.ProgName, "client.exe");
  EXPECT_EQ(lc.Protocol, "qoru");
  EXPECT_EQ(lc.Pipe, "");
  EXPECT_EQ(lc.shortcut_cn, "新");
  EXPECT_EQ(lc.shortcut_en, "Old");
  EXPECT_EQ(lc.shortcut_new_cn, "课堂");
  EXPECT_EQ(lc.shortcut_new_en, "Class");
  EXPECT_EQ(args, (std::vector<std::string>{"existing", "-x", "--mode=a & b"}));
  // progname in lower case is no ProgName for GetValue: the language lives under "".
  std::string v;
  EXPECT_FALSE(p->GetValue("ProgName", &v));
  EXPECT_EQ(p->client_name(), "");
  EXPECT_FALSE(p->IsChinese());
}

// For each case the config folder is emptied, a file with or without ProgName is written, and the
// Language value is placed under the expected client name. "EN-us" with a line break still reads
// as English. "en-US zh-CN", an empty file, another language or no file read as Chinese.
TEST_F(ConfigParserTest, LanguageValues) {
  struct Case {
    const char* prog;   // nullptr: no ProgName element
    const char* name;   // the client name looked up
    const char* value;  // nullptr: no value file
    bool chinese;
  } cases[] = {
      {"client.exe", "client", "en-US", false},
      {"client.exe", "client", "EN-us\n", false},
      {"client.exe", "client", "en-US zh-CN", true},
      {"client.exe", "client", "zh-cn", true},
      {"client.exe", "client", "", true},
      {"client.exe", "client", "fr-FR", true},
      {"client.exe", "client", nullptr, true},
      {"a.exe", "a", "en-US", false},
      {".exe", "", "en-US", false},
      {"abc", "abc", "en-US", false},
      {"客户端.exe", "客户端", "en-US", false},
      {nullptr, "", "en-US", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tmp_.str() + "/config");
    std::string body = "<r>";
    if (c.prog) body += std::string("<ProgName>") + c.prog + "</ProgName>";
    WriteConfig(body + "</r>");
    if (c.value) WriteLanguage(c.name, c.value);
    auto p = Launcher();
    EXPECT_EQ(p->client_name(), c.name) << (c.prog ? c.prog : "(none)");
    EXPECT_EQ(p->IsChinese(), c.chinese) << (c.prog ? c.prog : "(none)") << " " << c.value;
    // An updater-role reader over the same files must reach the same answer as the launcher.
    ConfigParser u(Role::kUpdater, exe_);
    EXPECT_EQ(u.IsChinese(), c.chinese);
  }
}

// The limits differ per value. Protocol accepts 259 three-byte characters (777 bytes), while Pipe
// with 260 characters reads as empty, so that limit counts characters. LaunchName passes at 511
// bytes and CacheName fails at 512. An argument name passes at 259 bytes and is dropped at 260. A
// client name passes at 127 characters and falls back to empty at 128.
TEST_F(ConfigParserTest, ValuesPastTheLimitsAreAbsent) {
  std::string chars259;
  for (int i = 0; i < 259; ++i) chars259 += "字";  // 777 bytes, 259 characters
  std::string long_name(128, 'n');
  WriteConfig("<r><Protocol>" + chars259 + "</Protocol><Pipe>" + chars259 + "p</Pipe>" +
              "<LaunchName>" + std::string(511, 'a') + "</LaunchName>" + "<CacheName>" +
              std::string(512, 'a') + "</CacheName>" + "<ProgName>" + long_name +
              ".exe</ProgName><Args><Item Value=\"true\" Name=\"" + std::string(259, 'x') +
              "\"/><Item Value=\"true\" Name=\"" + std::string(260, 'y') + "\"/></Args></r>");
  WriteLanguage("", "en-US");
  auto p = Launcher();
  LaunchConfig lc;
  std::vector<std::string> args;
  ASSERT_TRUE(p->ReadLaunchConfig(&lc, &args));
  EXPECT_EQ(lc.Protocol, chars259);
  EXPECT_EQ(lc.Pipe, "");
  EXPECT_EQ(args, std::vector<std::string>{std::string(259, 'x')});
  std::string v;
  EXPECT_TRUE(p->GetValue("LaunchName", &v));
  EXPECT_EQ(v.size(), 511u);
  v = "old";
  EXPECT_FALSE(p->GetValue("CacheName", &v));
  EXPECT_EQ(v, "old");
  // A client name of 128 characters is too long: the empty name is used.
  EXPECT_EQ(p->client_name(), "");
  EXPECT_FALSE(p->IsChinese());
  WriteConfig("<r><ProgName>" + std::string(127, 'n') + ".exe</ProgName></r>");
  EXPECT_EQ(Launcher()->client_name(), std::string(127, 'n'));
}

TEST_F(ConfigParserTest, UnreadableCandidates) {
  // A folder named like the file: the first candidate "exists", loading it fails.
  std::filesystem::create_directories(bin_ + "/ProductConfig.xml");
  auto p = Launcher();
  EXPECT_FALSE(p->IsLoaded());
  EXPECT_EQ(p->path(), bin_ + "/ProductConfig.xml");
  EXPECT_EQ(boxes_.size(), 1u);

  // A file past the size limit is not read at all.
  std::filesystem::remove(bin_ + "/ProductConfig.xml");
  // kMaxConfigFileBytes spaces plus the tags put the file just past the limit, so even a
  // well-formed document is refused.
  std::string big =
      "<r><ProgName>c.exe</ProgName>" + std::string(kMaxConfigFileBytes, ' ') + "</r>";
  WriteConfig(big);
  p = Launcher();
  EXPECT_FALSE(p->IsLoaded());
  LaunchConfig lc;
  std::vector<std::string> args;
  EXPECT_FALSE(p->ReadLaunchConfig(&lc, &args));
}

}  // namespace

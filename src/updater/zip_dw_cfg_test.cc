/*
 * Drives parseZipConf against a temporary tree holding an updater path A/B/C/updater, an existing
 * folder "extract here" and an existing file "client prog". The product configuration is built
 * from text or from a written ProductConfig.xml. The tests check each field taken from the command
 * line and the folder fallbacks for paths that do not exist. They also check the LaunchName length
 * limit, QuotedPath escaping, and that a key that is too long or sits in a file that fails to load
 * still leaves a non-empty updateKey that CheckUpdateKey refuses.
 */
#include "updater/zip_dw_cfg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/config_parser.h"
#include "common/testing/test_support.h"
#include "updater/download/package_signature.h"

namespace {

class ParseZipConfTest : public ::testing::Test {
 protected:
  // Only the paths created here exist, so -extractpath and -clientexe pointing at them are taken
  // as given, while any other path falls back to a folder derived from exe_.
  void SetUp() override {
    top_ = tmp_.str();
    std::filesystem::create_directories(top_ + "/A/B/C");
    std::filesystem::create_directories(top_ + "/extract here");
    std::ofstream(top_ + "/client prog") << "x";
    exe_ = top_ + "/A/B/C/updater";
  }
  // An empty launch_name yields a configuration with no LaunchName element, so the fallback
  // clientExePath stops at the folder A/B/.
  ZipDwCfg Parse(const std::string& cmdline, const std::string& launch_name = "Launch.exe") {
    auto config = ConfigParser::FromText(
        launch_name.empty() ? "<r/>" : "<r><LaunchName>" + launch_name + "</LaunchName></r>");
    return parseZipConf(cmdline, exe_, *config);
  }
  testsupport::TempTree tmp_;
  std::string top_, exe_;
};

// The quoted pagecallparam keeps its space. The url gets "?ff" appended, and the port stays in
// host. From exe_ .../A/B/C/updater, unzipFolder climbs two levels to A/, and clientExePath climbs
// one level to A/B/ plus Launch.exe.
TEST_F(ParseZipConfTest, TypicalCommandLine) {
  ZipDwCfg c = Parse(
      "-url=http://dl.example.com:8080/a/b.zip -md5=ff -version_info=2.0.3,2.1.0 "
      "-forcedupdate=1 -pagecallparam=\"page=2 x\"");
  EXPECT_EQ(c.url, "http://dl.example.com:8080/a/b.zip?ff");
  EXPECT_EQ(c.host, "dl.example.com:8080");
  EXPECT_EQ(c.urlPath, "/a/b.zip");
  EXPECT_EQ(c.zipMd5, "ff");
  EXPECT_EQ(c.zipPath, top_ + "/A/B/C/update.zip");
  EXPECT_EQ(c.unzipFolder, top_ + "/A/");
  EXPECT_EQ(c.clientExePath, top_ + "/A/B/Launch.exe");
  EXPECT_EQ(c.pageCallParam, "page=2 x");
  EXPECT_EQ(c.forcedUpdate, 1);
  EXPECT_EQ(c.currentVersion, "2.0.3");
  EXPECT_EQ(c.newVersion, "2.1.0");
  EXPECT_TRUE(c.launchClient);
  EXPECT_FALSE(c.promptNoUpdate);
  EXPECT_TRUE(c.promptBeforeUpdate);
}

// Each line leaves url empty, yet url becomes "?" because the separator and md5 are always
// appended; host and urlPath stay empty because splitting is skipped for an empty url.
TEST_F(ParseZipConfTest, Defaults) {
  for (const char* line : {"", "-x", "-url= -md5= -version_info="}) {
    ZipDwCfg c = Parse(line, "");
    EXPECT_EQ(c.url, "?") << line;
    EXPECT_EQ(c.host, "");
    EXPECT_EQ(c.urlPath, "");
    EXPECT_EQ(c.zipMd5, "");
    EXPECT_EQ(c.unzipFolder, top_ + "/A/");
    EXPECT_EQ(c.clientExePath, top_ + "/A/B/");  // no LaunchName: nothing appended
    EXPECT_EQ(c.pageCallParam, "");
    EXPECT_EQ(c.forcedUpdate, 0);
    EXPECT_EQ(c.currentVersion, "");
    EXPECT_EQ(c.newVersion, "");
    EXPECT_FALSE(c.promptNoUpdate);
    EXPECT_TRUE(c.promptBeforeUpdate);
  }
}

TEST_F(ParseZipConfTest, Fields) {
  auto field = [](const ZipDwCfg& c, const std::string& name) -> std::string {
    if (name == "url") return c.url;
    if (name == "host") return c.host;
    if (name == "urlPath") return c.urlPath;
    if (name == "currentVersion") return c.currentVersion;
    if (name == "newVersion") return c.newVersion;
    if (name == "forcedUpdate") return std::to_string(c.forcedUpdate);
    if (name == "pageCallParam") return c.pageCallParam;
    if (name == "promptNoUpdate") return c.promptNoUpdate ? "1" : "0";
    if (name == "promptBeforeUpdate") return c.promptBeforeUpdate ? "1" : "0";
    if (name == "unzipFolder") return c.unzipFolder;
    if (name == "clientExePath") return c.clientExePath;
    return "?";
  };
  const std::string t = top_;
  struct Row {
    std::string cmdline, field, want;
  } rows[] = {
      {"-version_info=2.1.0", "currentVersion", "2.1.0"},
      {"-version_info=2.1.0", "newVersion", ""},
      {"-version_info=,,2.0,2.1,x", "currentVersion", "2.0"},
      {"-version_info=,,2.0,2.1,x", "newVersion", "2.1,x"},
      {"-version_info=2.0,,2.1", "newVersion", ",2.1"},
      {"-version_info=,,,", "currentVersion", ""},
      {"-URL=http://h/p -url=http://other/q", "url", "http://h/p?"},
      {"-flag -url=x", "url", "?"},
      {"-pagecallparam=a=b-c", "pageCallParam", "a=b-c"},
      {"-pagecallparam=a b", "pageCallParam", "a"},
      {"-url=http://h:8080/a/b.zip -md5=ff", "url", "http://h:8080/a/b.zip?ff"},
      {"-url=HTTP://h/a.zip", "host", "HTTP:"},
      {"-url=HTTP://h/a.zip", "urlPath", "//h/a.zip"},
      {"-url=https://h:8443/a.zip", "host", "https://h:8443"},
      {"-url=https://h:8443/a.zip", "urlPath", "/a.zip"},
      {"-url=http://hostonly", "host", ""},
      {"-url=http://hostonly", "urlPath", "hostonly"},
      {"-url=http://", "urlPath", ""},
      {"-url=/just/path", "host", ""},
      {"-url=/just/path", "urlPath", "/just/path"},
      {"-forcedupdate=abc", "forcedUpdate", "0"},
      {"-forcedupdate=2", "forcedUpdate", "2"},
      {"-forcedupdate=12abc", "forcedUpdate", "12"},
      {"-forcedupdate=-1", "forcedUpdate", "-1"},
      {"-forcedupdate=99999999999999999999", "forcedUpdate", "2147483647"},
      {"-forcedupdate=-99999999999999999999", "forcedUpdate", "-2147483648"},
      {"-prompt_no_update=1", "promptNoUpdate", "1"},
      {"-prompt_no_update=0", "promptNoUpdate", "0"},
      {"-prompt_no_update=x", "promptNoUpdate", "0"},
      {"-prompt_before_update=0", "promptBeforeUpdate", "0"},
      {"-prompt_before_update=x", "promptBeforeUpdate", "0"},
      {"-prompt_before_update=", "promptBeforeUpdate", "1"},
      {"-prompt_before_update=3", "promptBeforeUpdate", "1"},
      {"-extractpath=\"" + t + "/extract here\"", "unzipFolder", t + "/extract here"},
      {"-extractpath=" + t + "/missing", "unzipFolder", t + "/A/"},
      {"-clientexe=\"" + t + "/client prog\"", "clientExePath", t + "/client prog"},
      {"-clientexe=" + t + "/missing", "clientExePath", t + "/A/B/Launch.exe"},
  };
  // Every row reparses with the default LaunchName, so the fallback clientExePath rows expect
  // A/B/Launch.exe.
  for (const auto& r : rows) {
    ZipDwCfg c = Parse(r.cmdline);
    EXPECT_EQ(field(c, r.field), r.want) << r.cmdline << " -> " << r.field;
  }
}

TEST_F(ParseZipConfTest, LaunchNameLimit) {
  // 511 is kMaxLaunchNameChars, so this is the longest name that is still appended.
  EXPECT_EQ(Parse("", std::string(511, 'n')).clientExePath, top_ + "/A/B/" + std::string(511, 'n'));
  // Longer names fail GetValue already (511 bytes); the result is the bare folder either way.
  EXPECT_EQ(Parse("", std::string(512, 'n')).clientExePath, top_ + "/A/B/");
}

// A readable key is copied as it stands, and a configuration without the element leaves updateKey
// empty.
TEST_F(ParseZipConfTest, UpdateKeyFromProductConfig) {
  auto config =
      ConfigParser::FromText("<r><UpdatePublicKey>MCowBQYDK2VwAyEA</UpdatePublicKey></r>");
  EXPECT_EQ(parseZipConf("-url=https://h/p", exe_, *config).updateKey, "MCowBQYDK2VwAyEA");
  EXPECT_EQ(Parse("-url=https://h/p").updateKey, "");
  // A key too long to be read still demands signed packages, and none passes its check.
  auto long_key = ConfigParser::FromText("<r><UpdatePublicKey>" + std::string(600, 'A') +
                                         "</UpdatePublicKey></r>");
  // The 600-character key is not read as a value, yet parseZipConf still fills updateKey with a
  // placeholder.
  std::string key = parseZipConf("-url=https://h/p", exe_, *long_key).updateKey, why;
  EXPECT_FALSE(key.empty());
  EXPECT_FALSE(tamu::CheckUpdateKey(key, &why));
}

// A ProductConfig.xml that does not load must not switch signatures off when it names a key:
// every package is refused then. Without a key nothing changes.
TEST_F(ParseZipConfTest, UnloadableConfigNamingAKeyRefusesEveryPackage) {
  const std::string key = "<UpdatePublicKey>MCowBQYDK2VwAyEAqJ0KVw43YwO3H2iJ+jjVEKX/jFi01gF2PNGLF4/"
                          "KPwk=</UpdatePublicKey>";
  struct Case {
    const char* what;
    std::string text;
    bool keyed;
  } cases[] = {
      {"a stray element after the root", "<Product>" + key + "</Product><stray>", true},
      {"text after the root", "<Product>" + key + "</Product>junk", true},
      {"the root never closed", "<Product><LaunchName>P</LaunchName>" + key, true},
      {"only the text of a key", "<Product><UpdatePublicKey>MCowBQ</Product>", true},
      {"no key", "<Product><LaunchName>P</LaunchName></Product><stray>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten before each parser is built, so every case reads only its own text.
    std::ofstream(top_ + "/A/B/C/ProductConfig.xml") << c.text;
    ConfigParser config(ConfigParser::Role::kUpdater, exe_);
    // Stops the loop if a case loads, since the keyed results come only from the branch for a file
    // that did not load.
    ASSERT_FALSE(config.IsLoaded());
    std::string got = parseZipConf("-url=https://h/p", exe_, config).updateKey, why;
    // The first four cases mention UpdatePublicKey, even without a closing tag, so a placeholder
    // key is set. The last case mentions none, so the key stays empty.
    EXPECT_EQ(!got.empty(), c.keyed) << got;
    if (c.keyed) {
      EXPECT_FALSE(tamu::CheckUpdateKey(got, &why));
    }
  }
}

// In "/a&b/\"c\"", each & and " gains a leading &, and the whole is then wrapped in quotes; an
// empty path gives just the two quotes.
TEST(QuotedPathTest, EscapesQuotesAndAmpersands) {
  EXPECT_EQ(QuotedPath("/a/b/"), "\"/a/b/\"");
  EXPECT_EQ(QuotedPath("/a&b/\"c\""), "\"/a&&b/&\"c&\"\"");
  EXPECT_EQ(QuotedPath(""), "\"\"");
}

}  // namespace

#include "launcher/desktop_integration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testing/test_support.h"
#include "launcher/desktop_entry.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tree_.path();
    desk_ = top_ / "Desktop";
    app_ = top_ / "my app";
    fs::create_directories(desk_);
    fs::create_directories(app_);
    launcher_ = (app_ / "nelolaunch").string();
  }

  int Update(const std::string& old_name, const std::string& new_name, bool with_icon = true) {
    std::string icon = (app_ / "client.ico").string();
    if (with_icon) {
      WriteFile(icon, "ico");
    } else {
      fs::remove(icon);
    }
    return launcher::UpdateDesktopShortcutIn(desk_.string(), old_name, new_name, launcher_,
                                             "client", icon, app_.string());
  }
  std::string Value(const fs::path& file, const std::string& key) {
    launcher::DesktopEntry e;
    std::string v;
    EXPECT_TRUE(e.Load(file.string(), nullptr)) << file;
    e.Get("Desktop Entry", key, &v);
    return v;
  }

  testsupport::TempTree tree_{"desktop_test"};
  fs::path top_, desk_, app_;
  std::string launcher_;
};

const char kShortcut[] =
    "# made by the installer\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Old\n"
    "Name[zh_CN]=\xE6\x97\xA7\n"
    "Exec=/old/place/client --flag %U\n"
    "Icon=old-icon\n"
    "X-Custom=kept\n"
    "\n"
    "[Desktop Action extra]\n"
    "Exec=/old/place/client --extra\n";

TEST_F(DesktopTest, ExecQuotingRoundTrips) {
  struct {
    const char* arg;
    const char* exec;
  } cases[] = {
      {"/opt/app/nelolaunch", "/opt/app/nelolaunch"},
      {"/opt/my app/nelolaunch", "\"/opt/my app/nelolaunch\""},
      {"/a/$HOME`x`\"q\\", "\"/a/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\\\\\""},
      {"/a/100%", "/a/100%%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher::ExecArgument(c.arg), c.exec) << c.arg;
    std::string program, rest;
    ASSERT_TRUE(launcher::SplitExec(launcher::ExecArgument(c.arg) + " --x %u", &program, &rest));
    EXPECT_EQ(program, c.arg);
    EXPECT_EQ(rest, " --x %u");
  }
}

// A program path with '%' goes through the shell (GLib would not find "%%" on disk), and is read
// back as the program itself, so refreshing never nests the shell form.
TEST_F(DesktopTest, ProgramWithPercentRunsThroughTheShellAndReadsBack) {
  const std::string plain = "/opt/app/nelolaunch", odd = "/opt/100% x/nelolaunch";
  EXPECT_EQ(launcher::ExecProgram(plain), plain);
  EXPECT_EQ(
      launcher::ExecProgram(odd),
      "/bin/sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"/opt/100%% x/nelolaunch\"");
  EXPECT_EQ(launcher::HandlerExec(odd), launcher::ExecProgram(odd) + " --url-handler %u");
  EXPECT_EQ(launcher::HandlerExec(plain), plain + " --url-handler %u");
  std::string program, rest;
  ASSERT_TRUE(launcher::SplitExec(launcher::ExecProgram(odd) + " --x %U", &program, &rest));
  EXPECT_EQ(program, odd);
  EXPECT_EQ(rest, " --x %U");

  // The shortcut, refreshed twice from a folder with '%'.
  launcher_ = (top_ / "100% app" / "nelolaunch").string();
  WriteFile(desk_ / "Old.desktop", kShortcut);
  EXPECT_EQ(Update("Old", ""), 1);
  EXPECT_EQ(Update("Old", ""), 1);
  launcher::DesktopEntry e;
  ASSERT_TRUE(e.Load((desk_ / "Old.desktop").string(), nullptr));
  std::string exec;
  ASSERT_TRUE(e.Get("Desktop Entry", "Exec", &exec));
  EXPECT_EQ(exec, launcher::ExecProgram(launcher_) + " --flag %U");
}

TEST_F(DesktopTest, OnlyOldShortcutIsRenamedKeepingItsOtherKeys) {
  WriteFile(desk_ / "Old.desktop", kShortcut);
  EXPECT_EQ(Update("Old", "New"), 1);
  EXPECT_FALSE(fs::exists(desk_ / "Old.desktop"));
  fs::path n = desk_ / "New.desktop";
  ASSERT_TRUE(fs::exists(n));
  EXPECT_EQ(Value(n, "Exec"), "\"" + launcher_ + "\" --flag %U");
  EXPECT_EQ(Value(n, "Name"), "New");
  EXPECT_EQ(Value(n, "Icon"), (app_ / "client.ico").string());
  EXPECT_EQ(Value(n, "Path"), app_.string());
  EXPECT_EQ(Value(n, "Comment"), "client");
  EXPECT_EQ(Value(n, "X-Custom"), "kept");
  std::string text = ReadFile(n);
  EXPECT_NE(text.find("# made by the installer\n"), std::string::npos);
  EXPECT_NE(text.find("Name[zh_CN]=New\n"), std::string::npos);
  EXPECT_NE(text.find("[Desktop Action extra]\nExec=/old/place/client --extra\n"),
            std::string::npos);
}

TEST_F(DesktopTest, RenameRulesAndResults) {
  // Both exist: the old one is the source, saved over the new one, and deleted.
  WriteFile(desk_ / "Old.desktop", kShortcut);
  WriteFile(desk_ / "New.desktop", "[Desktop Entry]\nExec=/x\nX-Was=new\n");
  EXPECT_EQ(Update("Old", "New"), 1);
  EXPECT_FALSE(fs::exists(desk_ / "Old.desktop"));
  EXPECT_EQ(Value(desk_ / "New.desktop", "X-Custom"), "kept");

  // Only the new one exists: refreshed in place.
  EXPECT_EQ(Update("Old", "New"), 1);
  EXPECT_TRUE(fs::exists(desk_ / "New.desktop"));

  // Names that differ only by case: saved under the new name, the old file stays.
  WriteFile(desk_ / "Client.desktop", kShortcut);
  EXPECT_EQ(Update("Client", "client"), 1);
  EXPECT_TRUE(fs::exists(desk_ / "Client.desktop"));
  EXPECT_TRUE(fs::exists(desk_ / "client.desktop"));

  // No new name: refreshed in place under its name. Missing icon: the old icon stays.
  WriteFile(desk_ / "Solo.desktop", kShortcut);
  EXPECT_EQ(Update("Solo", "", /*with_icon=*/false), 1);
  EXPECT_EQ(Value(desk_ / "Solo.desktop", "Icon"), "old-icon");
  EXPECT_EQ(Value(desk_ / "Solo.desktop", "Exec"), "\"" + launcher_ + "\" --flag %U");

  EXPECT_EQ(Update("", "New"), -1);
  EXPECT_EQ(launcher::UpdateDesktopShortcutIn("", "Old", "New", launcher_, "", "", ""), -2);
  EXPECT_EQ(Update("Nowhere", "Neither"), -3);
  EXPECT_EQ(Update("../Desktop/Solo", ""), -3);  // a name is never a path
}

TEST_F(DesktopTest, MalformedShortcutIsLeftAlone) {
  std::string bad = "this is not a desktop entry\n";
  WriteFile(desk_ / "Old.desktop", bad);
  EXPECT_EQ(Update("Old", "New"), 0);
  EXPECT_EQ(ReadFile(desk_ / "Old.desktop"), bad);
  EXPECT_FALSE(fs::exists(desk_ / "New.desktop"));
  WriteFile(desk_ / "Other.desktop", "[Some Group]\nKey=1\n");  // no [Desktop Entry]
  EXPECT_EQ(Update("Other", "New"), 0);
  EXPECT_FALSE(fs::exists(desk_ / "New.desktop"));
}

TEST_F(DesktopTest, FailedSaveNeverDeletesTheOldShortcut) {
  WriteFile(desk_ / "Old.desktop", kShortcut);
  fs::create_directory(desk_ / "New.desktop");  // the new name cannot be written
  EXPECT_EQ(Update("Old", "New"), 1);
  EXPECT_EQ(ReadFile(desk_ / "Old.desktop"), kShortcut);
}

TEST_F(DesktopTest, SchemeHandlerAndMimeDefaultKeepOtherLines) {
  fs::path data = top_ / "data", config = top_ / "config";
  fs::create_directories(config);
  const std::string other =
      "[Default Applications]\n"
      "text/html=firefox.desktop\n"
      "x-scheme-handler/lumasta=old-handler.desktop;\n"
      "odd line without equals\n"
      "\n"
      "[Added Associations]\n"
      "image/png=eog.desktop;\n";
  WriteFile(config / "mimeapps.list", other);
  std::string err;
  ASSERT_TRUE(launcher::WriteUrlHandler("lumasta", launcher_, data.string(), config.string(), &err))
      << err;
  EXPECT_EQ(ReadFile(config / "mimeapps.list"),
            "[Default Applications]\n"
            "text/html=firefox.desktop\n"
            "x-scheme-handler/lumasta=lumasta-url-handler.desktop\n"
            "odd line without equals\n"
            "\n"
            "[Added Associations]\n"
            "image/png=eog.desktop;\n");
  fs::path entry = data / "applications/lumasta-url-handler.desktop";
  EXPECT_EQ(Value(entry, "Exec"), "\"" + launcher_ + "\" --url-handler %u");
  EXPECT_EQ(Value(entry, "MimeType"), "x-scheme-handler/lumasta;");
  EXPECT_EQ(Value(entry, "Type"), "Application");

  // A second run changes nothing; a missing mimeapps.list is created with the group.
  std::string before = ReadFile(entry);
  fs::remove(config / "mimeapps.list");
  ASSERT_TRUE(
      launcher::WriteUrlHandler("lumasta", launcher_, data.string(), config.string(), &err));
  EXPECT_EQ(ReadFile(entry), before);
  EXPECT_EQ(ReadFile(config / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/lumasta=lumasta-url-handler.desktop\n");

  // Names that are no scheme are refused before anything is written.
  for (const char* bad : {"", "../evil", "a b", "1abc", "x/y"}) {
    EXPECT_FALSE(launcher::WriteUrlHandler(bad, launcher_, data.string(), config.string(), &err));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "applications"), {}), 1);
}

TEST_F(DesktopTest, LinkedMimeappsListStaysALink) {
  fs::path data = top_ / "data", config = top_ / "config", dotfiles = top_ / "dotfiles";
  fs::create_directories(config);
  fs::create_directories(dotfiles);
  WriteFile(dotfiles / "mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");
  fs::create_symlink(dotfiles / "mimeapps.list", config / "mimeapps.list");
  std::string err;
  ASSERT_TRUE(
      launcher::WriteUrlHandler("lumasta", launcher_, data.string(), config.string(), &err));
  EXPECT_TRUE(fs::is_symlink(config / "mimeapps.list"));
  EXPECT_NE(ReadFile(dotfiles / "mimeapps.list").find("x-scheme-handler/lumasta="),
            std::string::npos);
}

TEST_F(DesktopTest, UnwritableConfigFailsWithoutHarm) {
  fs::path data = top_ / "data", config = top_ / "config";
  fs::create_directories(config / "mimeapps.list");  // a folder where the file should be
  std::string err;
  EXPECT_FALSE(
      launcher::WriteUrlHandler("lumasta", launcher_, data.string(), config.string(), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(fs::is_directory(config / "mimeapps.list"));
}

// The desktop folder may hold links (an unpacked archive, a synced folder): saving a shortcut
// replaces the file in the desktop folder and never writes through a link to another file.
TEST_F(DesktopTest, LinksInTheDesktopFolderAreNotWrittenThrough) {
  fs::path outside = top_ / "outside";
  fs::create_directories(outside);
  const std::string victim_text = "precious\n";
  WriteFile(outside / "victim", victim_text);
  WriteFile(outside / "victim2", victim_text);

  // The new name is a link to another file; the old shortcut is the source.
  WriteFile(desk_ / "Old.desktop", kShortcut);
  fs::create_symlink(outside / "victim", desk_ / "New.desktop");
  // A left-over temporary name that is a link.
  fs::create_symlink(outside / "victim2", desk_ / ".New.desktop.new");
  EXPECT_EQ(Update("Old", "New"), 1);
  EXPECT_EQ(ReadFile(outside / "victim"), victim_text);
  EXPECT_EQ(ReadFile(outside / "victim2"), victim_text);
  EXPECT_FALSE(fs::is_symlink(desk_ / "New.desktop"));
  EXPECT_EQ(Value(desk_ / "New.desktop", "X-Custom"), "kept");

  // A shortcut that is itself a link to an entry elsewhere is refreshed as a file of the desktop.
  WriteFile(outside / "linked.desktop", kShortcut);
  fs::create_symlink(outside / "linked.desktop", desk_ / "Solo.desktop");
  EXPECT_EQ(Update("Solo", ""), 1);
  EXPECT_EQ(ReadFile(outside / "linked.desktop"), kShortcut);
  EXPECT_FALSE(fs::is_symlink(desk_ / "Solo.desktop"));
  EXPECT_EQ(Value(desk_ / "Solo.desktop", "Exec"), "\"" + launcher_ + "\" --flag %U");
  for (auto& e : fs::directory_iterator(desk_)) {
    EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
  }
}

// A desktop shows the Name of the user's language when the entry has one: a renamed shortcut
// shows its new name in every language.
TEST_F(DesktopTest, RenamedShortcutShowsItsNameInEveryLanguage) {
  WriteFile(desk_ / "Old.desktop", kShortcut);
  EXPECT_EQ(Update("Old", "New"), 1);
  fs::path n = desk_ / "New.desktop";
  EXPECT_EQ(Value(n, "Name"), "New");
  launcher::DesktopEntry e;
  ASSERT_TRUE(e.Load(n.string(), nullptr));
  std::string v;
  EXPECT_TRUE(e.Get("Desktop Entry", "Name[zh_CN]", &v));
  EXPECT_EQ(v, "New");
  EXPECT_EQ(ReadFile(n).find("Name[zh_CN]=\xE6\x97\xA7"), std::string::npos);
}

}  // namespace

// The real nelolaunch against the stand-in client: each test builds an application folder with
// a copy of the launcher, ProductConfig.xml and the stand-in under a ProgName of its own (so that
// tests running in parallel never see each other's clients), and private XDG folders.
#include "launcher_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace launchertest;

TEST_F(LauncherFlowTest, NoClientRunningInstallsRegistersAndStarts) {
  // A pending package left by the updater, with its temporary files.
  WriteFile(app_ / "res/skin.dat", "old skin");
  WriteFile(app_ / "temp/update.td0", "part");
  WriteFile(app_ / "temp/Updater", "copy of the updater");
  ASSERT_TRUE(ziptest::WriteZip((app_ / "temp/update.zip").string(),
                                {{.name = "res/skin.dat", .data = "new skin"},
                                 {.name = "res/extra/", .external = 0x10},
                                 {.name = "../../outside.txt", .data = "kept inside"}}));
  WriteFile(app_ / (prog_.substr(0, prog_.size() - 4) + ".ico"), "icon");
  WriteFile(home_ / "Desktop/Old Client.desktop",
            "[Desktop Entry]\nType=Application\nName=Old Client\nExec=/old/path/client\n"
            "X-Mine=kept\n");
  WriteFile(home_ / "config/mimeapps.list", "[Default Applications]\ntext/html=firefox.desktop\n");

  EXPECT_EQ(RunLauncher({"--url-handler", "lumasta://room=1&t=abc"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return Events().find("ready ") != std::string::npos; }));
  std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // "\"room=1&t=abc\" -from_launcher" split by the Windows rules.
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"room=1&t=abc", "-from_launcher"}));

  // The package went in, nothing outside the folder, temp files and the package gone.
  EXPECT_EQ(ReadFile(app_ / "res/skin.dat"), "new skin");
  EXPECT_TRUE(fs::is_directory(app_ / "res/extra"));
  EXPECT_EQ(ReadFile(app_ / "outside.txt"), "kept inside");
  EXPECT_FALSE(fs::exists(top_ / "outside.txt"));
  EXPECT_FALSE(fs::exists(app_ / "temp/update.zip"));
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
  EXPECT_FALSE(fs::exists(app_ / "temp/update.td0"));
  EXPECT_FALSE(fs::exists(app_ / "temp/Updater"));

  // Scheme handler and mimeapps.list default, the other line kept.
  std::string handler = ReadFile(home_ / "data/applications/lumasta-url-handler.desktop");
  EXPECT_NE(handler.find("Exec=" + (app_ / "nelolaunch").string() + " --url-handler %u\n"),
            std::string::npos)
      << handler;
  EXPECT_EQ(ReadFile(home_ / "config/mimeapps.list"),
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/lumasta=lumasta-url-handler.desktop\n");

  // Chinese is the language without a language file, and no Chinese shortcut names are
  // configured: the English shortcut is left alone.
  EXPECT_TRUE(fs::exists(home_ / "Desktop/Old Client.desktop"));

  std::string err = ReadFile(top_ / "launcher.err");
  EXPECT_NE(err.find("] class path: " + prog_ + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("] par: \"room=1&t=abc\"\n"), std::string::npos) << err;
}

// The launcher's own folder cannot be entered (it is gone; the launcher runs from a descriptor
// of its deleted file) while the folder it was started from holds a package, a pending package
// and a program of the client's name: none of them is installed, deleted or started.
TEST_F(LauncherFlowTest, UnreachableApplicationFolderLeavesTheStartFolderAlone) {
  fs::path start = top_ / "start";
  fs::create_directories(start);
  ASSERT_TRUE(ziptest::WriteZip((start / "update.zip").string(),
                                {{.name = "dropped.txt", .data = "unpacked"}}));
  WriteFile(start / "temp/update.zip", "pending");
  fs::copy_file(STAND_IN_PATH, start / prog_);
  // The configuration is still found, in the folder above the launcher's.
  WriteConfig(top_, pipe_);
  int fd = open((app_ / "nelolaunch").c_str(), O_RDONLY);  // inherited: no close-on-exec
  ASSERT_GE(fd, 0);
  fs::remove_all(app_);
  int pid = Spawn({"/proc/self/fd/" + std::to_string(fd)}, {}, (top_ / "launcher.err").string(),
                  start.string());
  close(fd);
  EXPECT_EQ(WaitExit(pid), 0) << ReadFile(top_ / "launcher.err");
  EXPECT_TRUE(fs::exists(start / "update.zip"));
  EXPECT_FALSE(fs::exists(start / "dropped.txt"));
  EXPECT_EQ(ReadFile(start / "temp/update.zip"), "pending");
  EXPECT_TRUE(Starts().empty()) << Events();
  EXPECT_NE(ReadFile(top_ / "launcher.err").find("application folder not reachable"),
            std::string::npos);
}

// The desktop looks the scheme up in mimeapps.list and runs the handler's Exec line, also for an
// installation folder with '%' in its name: GLib looks for the Exec program before it turns "%%"
// back into "%", and once dropped such a handler silently.
TEST_F(LauncherFlowTest, DesktopOpensLinksThroughTheSchemeHandler) {
  if (access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "needs gio (libglib2.0-bin)";
  for (const char* folder : {"app", "100% app %u"}) {
    SCOPED_TRACE(folder);
    if (app_.filename() != folder) {
      fs::path moved = top_ / folder;
      fs::create_directories(moved / "temp");
      for (const std::string& name : {std::string("nelolaunch"), prog_}) {
        fs::copy_file(app_ / name, moved / name);
      }
      WriteConfig(moved, pipe_);
      app_ = moved;
    }
    // The first start registers the handler; that client is ended again.
    size_t before = Starts().size();
    EXPECT_EQ(RunLauncher({}), 0);
    ASSERT_TRUE(WaitUntil([&] { return Starts().size() == before + 1; }));
    int first = Starts()[before].pid;
    kill(first, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return Ended(first); }));
    int gio = Spawn({"/usr/bin/gio", "open", "lumasta://room=7&name=a b"}, {});
    EXPECT_EQ(WaitExit(gio), 0);
    ASSERT_TRUE(WaitUntil([&] { return Starts().size() == before + 2; }));
    // Quoted as the Windows shell quotes "%1": the data reaches the client as one argument.
    EXPECT_EQ(Starts()[before + 1].args,
              (std::vector<std::string>{"room=7&name=a b", "-from_launcher"}));
    // The handler ran the launcher of this folder, which started the client beside it.
    std::error_code ec;
    fs::path exe =
        fs::read_symlink("/proc/" + std::to_string(Starts()[before + 1].pid) + "/exe", ec);
    EXPECT_EQ(exe.parent_path(), app_) << ec.message();
    int second = Starts()[before + 1].pid;
    kill(second, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return Ended(second); }));
  }
}

TEST_F(LauncherFlowTest, ShortcutRenamedWithEnglishNamesAndPlainArguments) {
  SetEnglish();
  WriteFile(app_ / (prog_.substr(0, prog_.size() - 4) + ".ico"), "icon");
  WriteFile(home_ / "Desktop/Old Client.desktop",
            "[Desktop Entry]\nType=Application\nName=Old Client\nExec=/old/path/client\n"
            "X-Mine=kept\n");
  // A link given directly (not through the handler): its payload is quoted all the same.
  EXPECT_EQ(RunLauncher({"lumasta://a", "b", "-from_launcher_x"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
  // "\"a b -from_launcher_x\"": the Args entry occurs already (inside a longer word).
  EXPECT_EQ(Starts()[0].args, (std::vector<std::string>{"a b -from_launcher_x"}));
  EXPECT_FALSE(fs::exists(home_ / "Desktop/Old Client.desktop"));
  std::string entry = ReadFile(home_ / "Desktop/New Client.desktop");
  EXPECT_NE(entry.find("Exec=" + (app_ / "nelolaunch").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("Name=New Client\n"), std::string::npos);
  EXPECT_NE(entry.find("X-Mine=kept\n"), std::string::npos);
  EXPECT_NE(entry.find("Icon=" + (app_ / prog_.substr(0, prog_.size() - 4)).string() + ".ico\n"),
            std::string::npos)
      << entry;
}

TEST_F(LauncherFlowTest, CtrlAltHeldAddsIsAdminBeforeArgs) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  // xdotool releases its keys when it exits, so it holds them while the launcher runs.
  int keys = Spawn(
      {"/usr/bin/xdotool", "keydown", "ctrl", "alt", "sleep", "3", "keyup", "ctrl", "alt"}, {});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(RunLauncher({"hello"}), 0);
  WaitExit(keys);
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
  EXPECT_EQ(Starts()[0].args, (std::vector<std::string>{"hello", "IsAdmin", "-from_launcher"}));
}

TEST_F(LauncherFlowTest, RunningClientWithWindowGetsThePayload) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  SetEnglish();
  int client = StartClient(/*window=*/true);
  // On the fresh display nothing has the focus yet; mapping the client's window gave it none.
  ASSERT_EQ(Shell("xdotool search --class lumasta >" + (top_ / "client.win").string()), 0);
  int launcher = Spawn({(app_ / "nelolaunch").string(), "--url-handler", "lumasta://room=9"}, {});
  // While the box is up, the client's window has been raised and given the focus.
  ASSERT_EQ(Shell("xdotool search --sync --onlyvisible --name '^Prompt$' >/dev/null && "
                  "xdotool getwindowfocus >" +
                  (top_ / "focus.win").string()),
            0);
  EXPECT_EQ(ReadFile(top_ / "focus.win"), ReadFile(top_ / "client.win"));
  EXPECT_TRUE(DismissBox("Prompt"));
  EXPECT_EQ(WaitExit(launcher), 0);
  // The quoted link's payload keeps its closing quotation mark and ends with a zero byte.
  EXPECT_TRUE(WaitUntil([&] {
    return Events().find("command " + std::to_string(client) + " room=9\"\\x00") !=
           std::string::npos;
  })) << Events();
  EXPECT_FALSE(Ended(client));
  EXPECT_EQ(Starts().size(), 1u);  // no second client
}

TEST_F(LauncherFlowTest, RunningClientWithoutLinkOnlyShowsTheBox) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  int client = StartClient(/*window=*/true);
  int launcher = Spawn({(app_ / "nelolaunch").string()}, {});
  EXPECT_TRUE(DismissBox("\xE6\x8F\x90\xE7\xA4\xBA"));  // Chinese caption by default
  EXPECT_EQ(WaitExit(launcher), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Events().find("command "), std::string::npos);
  EXPECT_FALSE(Ended(client));
}

TEST_F(LauncherFlowTest, ClientPipeThatCannotBeOpenedExitsWithOne) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  SetEnglish();
  // The running client (same program name) serves another pipe than the configured one.
  fs::path other = top_ / "other";
  fs::create_directories(other);
  fs::copy_file(STAND_IN_PATH, other / prog_);
  WriteConfig(other, "elsewhere_" + prog_);
  int client = StartClient(/*window=*/true, other);
  int launcher = Spawn({(app_ / "nelolaunch").string(), "lumasta://x"}, {});
  EXPECT_TRUE(DismissBox("Prompt"));
  EXPECT_EQ(WaitExit(launcher), 1);
  EXPECT_FALSE(Ended(client));
}

TEST_F(LauncherFlowTest, WindowlessClientIsEndedAndANewOneStarted) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  int old_client = StartClient(/*window=*/false);
  EXPECT_EQ(RunLauncher({"lumasta://k"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return Ended(old_client); }));
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  EXPECT_NE(Starts()[1].pid, old_client);
  // An unquoted link is closed too: the configured argument stays separate.
  EXPECT_EQ(Starts()[1].args, (std::vector<std::string>{"k", "-from_launcher"}));
}

TEST_F(LauncherFlowTest, ForceRunEndsEveryClientAndStartsANewOne) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  int with_window = StartClient(/*window=*/true);
  int windowless = StartClient(/*window=*/false);
  EXPECT_EQ(RunLauncher({"forcerun:lumasta://f"}), 0);  // no box: it would block the exit
  EXPECT_TRUE(WaitUntil([&] { return Ended(with_window) && Ended(windowless); }));
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 3; }));
  EXPECT_EQ(Starts()[2].args, (std::vector<std::string>{"f", "-from_launcher"}));
}

TEST_F(LauncherFlowTest, WithoutDisplayARunningClientIsNotEnded) {
  SetEnglish();
  int client = StartClient(/*window=*/false);
  EXPECT_EQ(RunLauncher({"lumasta://nd"}, {{"DISPLAY", ":9999"}}), 0);
  EXPECT_FALSE(Ended(client));
  EXPECT_TRUE(WaitUntil([&] {
    return Events().find("command " + std::to_string(client) + " nd\\x00") != std::string::npos;
  })) << Events();
  EXPECT_EQ(Starts().size(), 1u);
  // The box went to standard error.
  EXPECT_NE(ReadFile(top_ / "launcher.err").find("Another program is already in progress!"),
            std::string::npos);
  // An empty payload is a single zero byte.
  EXPECT_EQ(RunLauncher({"lumasta://"}, {{"DISPLAY", ":9999"}}), 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Events().find("command " + std::to_string(client) + " \\x00\n") != std::string::npos;
  })) << Events();
}

TEST_F(LauncherFlowTest, ProgramNamesCompareWithCase) {
  // A running program whose name differs from ProgName only in letter case is not the client.
  std::string upper = prog_;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  fs::copy_file(STAND_IN_PATH, app_ / upper);
  int other = Spawn({(app_ / upper).string()}, {});
  ASSERT_TRUE(WaitUntil(
      [&] { return Events().find("ready " + std::to_string(other)) != std::string::npos; }));
  EXPECT_EQ(RunLauncher({"x"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  EXPECT_FALSE(Ended(other));
}

TEST_F(LauncherFlowTest, OversizedPayloadIsNotHandedOver) {
  int client = StartClient(/*window=*/false);
  std::string big(kPayloadLimit, 'p');
  EXPECT_EQ(RunLauncher({"lumasta://" + big}, {{"DISPLAY", ":9999"}}), 1);
  std::string fits(kPayloadLimit - 1, 'q');
  EXPECT_EQ(RunLauncher({"lumasta://" + fits}, {{"DISPLAY", ":9999"}}), 0);
  EXPECT_TRUE(WaitUntil([&] { return Events().find("command ") != std::string::npos; }));
  EXPECT_EQ(Events().find("command " + std::to_string(client) + " p"), std::string::npos);
}

// A link that a web page made up cannot hand the client arguments of its own.
TEST_F(LauncherFlowTest, LinkThroughTheHandlerCannotAddClientArguments) {
  EXPECT_EQ(RunLauncher({"--url-handler", "lumasta:AAroom=1\" IsAdmin \"x"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return Events().find("ready ") != std::string::npos; }));
  std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"room=1%22 IsAdmin %22x", "-from_launcher"}));
}

// A link too short to hold a payload (its start lies beyond the end) is an empty argument of its
// own: the client once received the single argument " -from_launcher".
TEST_F(LauncherFlowTest, ShortLinkGivesAnEmptyArgumentBeforeTheConfiguredOnes) {
  EXPECT_EQ(RunLauncher({"--url-handler", "lumasta:"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return Events().find("ready ") != std::string::npos; }));
  std::vector<Start> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"", "-from_launcher"}));
}

}  // namespace

// The real nelolaunch installing updates: killed at any point of a staged install, a release whose
// client crashes at once, a parent folder that cannot hold a stage, and an updater still running.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "launcher_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace launchertest;
using Clock = std::chrono::steady_clock;
using Tree = std::map<std::string, std::string>;

// The version a folder holds: every file and folder with its content, without what belongs to
// no version (the updater's temp/ and the package).
Tree VersionIn(const fs::path& app) {
  Tree t;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(app, ec); it != fs::end(it); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), app).string();
    if (rel == "temp" || rel.rfind("temp/", 0) == 0 || rel == "update.zip") continue;
    t[rel] = it->is_directory() ? "<folder>" : ReadFile(it->path());
  }
  return t;
}

// Siblings the installer keeps beside `app` (stage, previous version, record).
std::vector<std::string> Siblings(const fs::path& app) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(app.parent_path())) {
    std::string n = e.path().filename();
    if (n.rfind("." + app.filename().string() + ".update-", 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

ziptest::Entry File(const std::string& name, const std::string& data, unsigned mode = 0644) {
  return {.name = name, .data = data, .host = 3, .external = (0100000u | mode) << 16};
}

class LauncherUpdateTest : public LauncherFlowTest {
 protected:
  // Runs the launcher of `app` to its end; its exit code.
  int RunIn(const fs::path& app, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {(app / "nelolaunch").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return WaitExit(Spawn(argv, {}, (top_ / "launcher.err").string()));
  }
  std::string Log() { return ReadFile(top_ / "launcher.err"); }
  // Ends the watchers and the clients started so far.
  void EndClients() {
    for (int pid : Watchers()) kill(pid, SIGTERM);
    WaitUntil([&] { return Watchers().empty(); }, 5s);
    for (const Start& s : Starts()) kill(s.pid, SIGKILL);
  }
};

// A few thousand files; the package replaces half of them and adds more. A launcher killed at any
// moment of its install leaves the old or the new version whole; the next start finishes.
TEST_F(LauncherUpdateTest, KilledAtAnyPointLeavesOneWholeVersionAndTheNextStartFinishes) {
  const fs::path tmpl = top_ / "template";
  MakeApp(tmpl);
  std::vector<ziptest::Entry> package;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    WriteFile(tmpl / name, "old " + std::to_string(i));
    if (i % 2 == 0) package.push_back(File(name, "new " + std::to_string(i)));
    if (i < 300) package.push_back(File("n/g" + std::to_string(i), "added " + std::to_string(i)));
  }
  WriteFile(tmpl / "vppres/VppConfig.xml", "<settings written by the old version/>");
  ASSERT_TRUE(ziptest::WriteZip((tmpl / "temp/update.zip").string(), package));
  const Tree old_version = VersionIn(tmpl);
  Tree new_version = old_version;
  for (const ziptest::Entry& e : package) {
    new_version[e.name] = e.data;
    new_version[fs::path(e.name).parent_path().string()] = "<folder>";
  }

  // One undisturbed install: how long it runs once its stage appears.
  auto start_install = [&](int k, int* pid) {
    fs::path app = top_ / ("run" + std::to_string(k)) / "app";
    fs::create_directories(app.parent_path());
    // Second names of the template's files: what the install does not replace costs nothing to
    // delete later (see below).
    fs::copy(tmpl, app, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    *pid = Spawn({(app / "nelolaunch").string()}, {}, (top_ / "launcher.err").string());
    return app;
  };
  auto stage_seen = [&](const fs::path& app, int pid) {
    fs::path stage = app.parent_path() / ".app.update-stage";
    return WaitUntil([&] { return fs::exists(stage) || Ended(pid); }, 20s, 1ms);
  };
  int pid = 0;
  fs::path app = start_install(0, &pid);
  ASSERT_TRUE(stage_seen(app, pid));
  auto t0 = Clock::now();
  ASSERT_EQ(WaitExit(pid, 60s), 0);
  auto span = Clock::now() - t0;
  EXPECT_EQ(VersionIn(app), new_version);
  EndClients();

  std::map<std::string, int> seen;  // what the kills found, for the record
  const int kPoints = 8;
  for (int k = 1; k <= kPoints; ++k) {
    SCOPED_TRACE("kill point " + std::to_string(k));
    app = start_install(k, &pid);
    ASSERT_TRUE(stage_seen(app, pid));
    std::this_thread::sleep_for(span * (k - 1) / (kPoints - 1));
    kill(pid, SIGKILL);
    WaitExit(pid);
    EndClients();  // a launcher that ended first may have started its watcher
    Tree now = VersionIn(app);
    bool is_old = now == old_version, is_new = now == new_version;
    EXPECT_TRUE(is_old || is_new) << "a mixed version";
    seen[std::string(is_old ? "old" : "new") + (Siblings(app).empty() ? "" : "+leftovers")]++;

    size_t started = Starts().size();
    EXPECT_EQ(RunIn(app), 0);
    EXPECT_EQ(VersionIn(app), new_version);
    EXPECT_FALSE(fs::exists(app / "update.zip"));
    EXPECT_FALSE(fs::exists(app / "temp/update.zip"));
    for (const std::string& n : Siblings(app)) {
      EXPECT_NE(n, ".app.update-stage");
      EXPECT_EQ(n.find(".clone-"), std::string::npos) << n;
    }
    EXPECT_TRUE(WaitUntil([&] { return Starts().size() > started; })) << "no client started";
    EndClients();
    // Deleting thousands of files that are on the disk is slow where the file system discards
    // freed blocks at once (about 3 ms a file here): the trees go with the test's folder.
  }
  std::string summary;
  for (auto& [what, n] : seen) summary += " " + what + ":" + std::to_string(n);
  printf(
      "install span after the stage appeared: %lld ms; kills found%s\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()),
      summary.c_str());
}

// A release whose client crashes at once: the previous version comes back, its client starts
// with the same arguments, the log says why, and the same package is not installed again.
TEST_F(LauncherUpdateTest, ClientThatCrashesAtOnceIsRolledBack) {
  WriteFile(app_ / "version.txt", "1");
  const std::string crashing = "#!/bin/sh\nkill -SEGV $$\n";
  const fs::path pkg = top_ / "bad.zip";
  ASSERT_TRUE(
      ziptest::WriteZip(pkg.string(), {File(prog_, crashing, 0755), File("version.txt", "2")}));
  fs::copy_file(pkg, app_ / "temp/update.zip");
  const std::string stand_in = ReadFile(app_ / prog_);

  EXPECT_EQ(RunLauncher({"lumasta://room=5"}), 0);
  // The watcher saw the new client die and started the previous one.
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); })) << Log();
  EXPECT_EQ(Starts()[0].args, (std::vector<std::string>{"room=5", "-from_launcher"}));
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "1");
  EXPECT_EQ(ReadFile(app_ / prog_), stand_in);
  EXPECT_TRUE(WaitUntil([&] { return Watchers().empty(); }));
  EXPECT_NE(Log().find("update rolled back: the new client ended by signal 11 (SIGSEGV) after"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Siblings(app_), std::vector<std::string>{".app.update-record"});

  // The updater fetches the same release again: it stays out.
  int previous = Starts()[0].pid;
  kill(previous, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Ended(previous); }));
  fs::copy_file(pkg, app_ / "temp/update.zip");
  EXPECT_EQ(RunLauncher({}), 0);
  EXPECT_NE(Log().find("update package was rolled back before, not installed again"),
            std::string::npos)
      << Log();
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "1");
  EXPECT_FALSE(fs::exists(app_ / "update.zip"));
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  EXPECT_TRUE(Watchers().empty()) << "nothing new to watch";
}

// A second launcher while the watch runs: the client under watch has no window yet, yet it is not
// ended as a leftover (that would read as a failed update and roll a good one back); the link
// goes to it as to any running client.
TEST_F(LauncherUpdateTest, SecondLauncherLeavesTheWatchedClient) {
  if (!HaveXvfb()) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(StartPrivateDisplay());
  SetEnglish();
  WriteFile(app_ / "version.txt", "1");
  ASSERT_TRUE(ziptest::WriteZip((app_ / "temp/update.zip").string(), {File("version.txt", "2")}));
  EXPECT_EQ(RunLauncher({}), 0);
  ASSERT_TRUE(WaitUntil([&] { return Events().find("ready ") != std::string::npos; }));
  ASSERT_EQ(Watchers().size(), 1u);
  int watched = Starts()[0].pid;

  int second = Spawn({(app_ / "nelolaunch").string(), "lumasta://x"}, {});
  EXPECT_TRUE(DismissBox("Prompt"));
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_TRUE(WaitUntil([&] {
    return Events().find("command " + std::to_string(watched) + " x\\x00") != std::string::npos;
  })) << Events();
  EXPECT_FALSE(Ended(watched));
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2");

  // The watcher asked to end (a logout) ends in order: the client runs on, and the update stays
  // unconfirmed with its way back for the next start.
  for (int pid : Watchers()) kill(pid, SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return Watchers().empty(); }));
  EXPECT_NE(ReadFile(top_ / "launcher.err").find("update watch ended by SIGTERM"),
            std::string::npos);
  EXPECT_FALSE(Ended(watched));
  EXPECT_TRUE(fs::is_directory(top_ / ".app.update-previous"));
}

// A parent folder where no stage can be made: the package is installed entry by entry as before,
// and the log says so.
TEST_F(LauncherUpdateTest, ReadOnlyParentInstallsEntryByEntry) {
  const fs::path parent = top_ / "locked";
  const fs::path app = parent / "app";
  MakeApp(app);
  WriteFile(app / "version.txt", "1");
  ASSERT_TRUE(ziptest::WriteZip((app / "temp/update.zip").string(), {File("version.txt", "2")}));
  // Root writes through permission bits: the immutable flag stops it (and lets the folder's own
  // contents change).
  bool root = geteuid() == 0;
  std::string lock = (root ? "chattr +i '" : "chmod 555 '") + parent.string() + "' 2>/dev/null";
  std::string unlock = (root ? "chattr -i '" : "chmod 755 '") + parent.string() + "'";
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make " << parent << " read-only";
  struct Unlock {
    std::string cmd;
    ~Unlock() { (void)std::system(cmd.c_str()); }
  } unlock_at_end{unlock};

  EXPECT_EQ(RunIn(app), 0);
  EXPECT_EQ(ReadFile(app / "version.txt"), "2");
  EXPECT_FALSE(fs::exists(app / "update.zip"));
  EXPECT_NE(Log().find("update installed entry by entry: cannot make the stage beside the "
                       "application folder"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(Siblings(app).empty());
  ASSERT_TRUE(WaitUntil([&] { return !Starts().empty(); }));
  EXPECT_TRUE(Watchers().empty()) << "no switch, nothing to watch";
}

// An updater that still runs (the client was closed while it downloads) holds its queue lock: the
// launcher leaves its section files, resume record and package alone and starts the client. An
// updater that ends within the launcher's short wait (its own restart of the client) lets the
// package install.
TEST_F(LauncherUpdateTest, RunningUpdaterKeepsTempForThisStart) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "needs flock (util-linux)";
  WriteFile(app_ / "version.txt", "1");
  const std::vector<std::string> temp_files = {"update.td0", "update.td1", "update.td2",
                                               "update.td3", "update.resume"};
  for (const std::string& n : temp_files) WriteFile(app_ / "temp" / n, "section " + n);
  ASSERT_TRUE(ziptest::WriteZip((app_ / "temp/update.zip").string(), {File("version.txt", "2")}));
  // The updater's lock, held by a process of its own as the updater holds it.
  fs::path mutexes = top_ / "runtime/named-mutexes";
  fs::create_directories(mutexes);
  auto hold = [&] {
    return Spawn({"/usr/bin/flock", (mutexes / "MOLV_AutoUpdate.lock").string(), "sleep", "60"},
                 {});
  };
  int updater = hold();
  ASSERT_TRUE(WaitUntil([&] {
    return std::system(
               ("flock -n '" + (mutexes / "MOLV_AutoUpdate.lock").string() + "' true").c_str()) !=
           0;
  }));

  EXPECT_EQ(RunLauncher({}), 0);
  for (const std::string& n : temp_files) EXPECT_EQ(ReadFile(app_ / "temp" / n), "section " + n);
  EXPECT_TRUE(fs::exists(app_ / "temp/update.zip"));
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "1");
  EXPECT_NE(Log().find("an updater is running: temp/ and the update package are left alone"),
            std::string::npos)
      << Log();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 1; }));
  int first = Starts()[0].pid;
  kill(first, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Ended(first); }));

  // The updater ends a second after the launcher started.
  auto end_updater = std::thread([&, updater] {
    std::this_thread::sleep_for(1s);
    kill(-updater, SIGKILL);
  });
  EXPECT_EQ(RunLauncher({}), 0);
  end_updater.join();
  EXPECT_EQ(ReadFile(app_ / "version.txt"), "2") << Log();
  for (const std::string& n : temp_files) EXPECT_FALSE(fs::exists(app_ / "temp" / n));
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
}

}  // namespace

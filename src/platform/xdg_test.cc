#include "platform/xdg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_support.h"

namespace {

class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", (tmp_.str() + "/home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  testsupport::TempTree tmp_;
};

TEST_F(XdgTest, DefaultsUnderHome) {
  std::string home = tmp_.str() + "/home";
  EXPECT_EQ(platform::DataHome(), home + "/.local/share");
  EXPECT_EQ(platform::ConfigHome(), home + "/.config");
  EXPECT_EQ(platform::DesktopDir(), home + "/Desktop");
  // Relative values are not XDG folders and are ignored.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(platform::DataHome(), home + "/.local/share");
}

TEST_F(XdgTest, VariablesWin) {
  setenv("XDG_DATA_HOME", (tmp_.str() + "/data/").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp_.str() + "/cfg").c_str(), 1);
  EXPECT_EQ(platform::DataHome(), tmp_.str() + "/data");
  EXPECT_EQ(platform::ConfigHome(), tmp_.str() + "/cfg");
}

TEST_F(XdgTest, RuntimeDirCreatedPrivate) {
  std::string rt = tmp_.str() + "/runtime";
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  EXPECT_EQ(platform::RuntimeDir(), rt);
  struct stat st;
  ASSERT_EQ(stat(rt.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::RuntimeDir(), "/tmp/runtime-" + std::to_string(getuid()));
}

TEST_F(XdgTest, DesktopFromUserDirs) {
  std::string cfg = tmp_.str() + "/cfg";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  mkdir(cfg.c_str(), 0700);
  {
    std::ofstream out(cfg + "/user-dirs.dirs");
    out << "# "
           "comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/"
           "Schreibtisch\"\n";
  }
  EXPECT_EQ(platform::DesktopDir(), tmp_.str() + "/home/Schreibtisch");
  {
    std::ofstream out(cfg + "/user-dirs.dirs");
    out << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
  }
  EXPECT_EQ(platform::DesktopDir(), "/srv/desk");
}

// The /tmp fallback is shared by every user: a folder there that another user made (or a link to
// one) must not become our runtime folder. Needs root to play the other user.
TEST_F(XdgTest, RuntimeFallbackRefusesAFolderThatIsNotOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const uid_t uid = 64999;  // a user id nobody on a test machine has
  const std::string dir = "/tmp/runtime-" + std::to_string(uid);
  const std::string elsewhere = tmp_.str() + "/elsewhere";
  std::filesystem::remove_all(dir);
  // Each case: how the folder was prepared by "another user" (root here); expected: refused.
  struct Case {
    const char* what;
    bool symlink;
  } cases[] = {{"a folder owned by another user", false}, {"a link to a folder of ours", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.symlink) {
      ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
      ASSERT_EQ(0, chown(elsewhere.c_str(), uid, uid));
      ASSERT_EQ(0, symlink(elsewhere.c_str(), dir.c_str()));
    } else {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      unsetenv("XDG_RUNTIME_DIR");
      if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
      _exit(platform::RuntimeDir().empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove(dir);
    std::filesystem::remove_all(elsewhere);
  }
  // A folder of our own that another program left open to everyone is made private again.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    unsetenv("XDG_RUNTIME_DIR");
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), 0777);
    struct stat st;
    bool ok =
        platform::RuntimeDir() == dir && stat(dir.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

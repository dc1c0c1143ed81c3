#include "platform/xdg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/scoped_temp_dir.h"

namespace {

class XdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create());
    setenv("HOME", (tmp_.path() + "/home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
  }
  platform::ScopedTempDir tmp_;
};

TEST_F(XdgTest, DefaultsUnderHome) {
  std::string home = tmp_.path() + "/home";
  EXPECT_EQ(platform::DataHome(), home + "/.local/share");
  EXPECT_EQ(platform::ConfigHome(), home + "/.config");
  EXPECT_EQ(platform::DesktopDir(), home + "/Desktop");
  // Relative values are not XDG folders and are ignored.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(platform::DataHome(), home + "/.local/share");
}

TEST_F(XdgTest, VariablesWin) {
  setenv("XDG_DATA_HOME", (tmp_.path() + "/data/").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp_.path() + "/cfg").c_str(), 1);
  EXPECT_EQ(platform::DataHome(), tmp_.path() + "/data");
  EXPECT_EQ(platform::ConfigHome(), tmp_.path() + "/cfg");
}

TEST_F(XdgTest, RuntimeDirCreatedPrivate) {
  std::string rt = tmp_.path() + "/runtime";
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
  std::string cfg = tmp_.path() + "/cfg";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
  mkdir(cfg.c_str(), 0700);
  {
    std::ofstream out(cfg + "/user-dirs.dirs");
    out << "# "
           "comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/"
           "Schreibtisch\"\n";
  }
  EXPECT_EQ(platform::DesktopDir(), tmp_.path() + "/home/Schreibtisch");
  {
    std::ofstream out(cfg + "/user-dirs.dirs");
    out << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
  }
  EXPECT_EQ(platform::DesktopDir(), "/srv/desk");
}

}  // namespace

/*
 * Checks the path against a direct readlink of /proc/self/exe, and checks that the folder plus the
 * base name rebuilds it.
 */
#include "platform/exe_path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

TEST(ExePathTest, MatchesProcSelfExe) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  ASSERT_GT(n, 0);
  std::string expected(buf, n);
  EXPECT_EQ(platform::ExecutablePath(), expected);
  std::string dir = platform::ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir + expected.substr(expected.rfind('/') + 1), expected);
}

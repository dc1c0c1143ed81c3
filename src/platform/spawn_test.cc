/*
 * Checks the Windows splitting rules against a table of cases. It also runs /bin/sh children
 * through ShellOpen, and each child writes what it saw into files in a temporary tree. Each script
 * ends by touching a ".done" marker, and WaitForFile polls for that marker before the test reads
 * the output.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(SplitCommandLineTest, WindowsRules) {
  struct Case {
    const char* text;
    Args want;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\"", {""}},
      {"x \"\" y", {"x", "", "y"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"unclosed arg", {"unclosed arg"}},
      {"a\\b", {"a\\b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},           // 1 backslash + quote: literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},   // 2 backslashes + quote: one backslash, quote groups
      {"a\\\\\\\"b", {"a\\\"b"}},     // 3 backslashes + quote
      {"\"a\\\\\" b", {"a\\", "b"}},  // trailing backslashes inside quotes
      {"\"a\"\"b\" c", {"a\"b c"}},   // doubled quote inside quotes ends the quoted part
      {"\"a\"\"\"b\"", {"a\"b"}},
      {"\"page=2&x=1\"", {"page=2&x=1"}},
      {"\"nelo://join?id=5", {"nelo://join?id=5"}},
      {"C:\\dir\\ \"q\\\\\"", {"C:\\dir\\", "q\\"}},
      {"ünï \"ç ø\"", {"ünï", "ç ø"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, SplitCommandLine(c.text)) << c.text;
}

class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tree_.str(); }

  // Waits for the marker rather than the output file, because the script writes the output in
  // several steps. The wait is 500 polls of 10 ms, about 5 s.
  static std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(path + ".done")) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<timeout>";
  }

  testsupport::TempTree tree_{"spawn_test"};
  std::string dir_;
};

TEST_F(ShellOpenTest, ArgumentsFolderDescriptorsSession) {
  // A descriptor of ours without close-on-exec must not reach the child.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  std::string out = dir_ + "/out";
  // The script writes each argument in brackets, then the working folder, then the child's open
  // descriptors on one line. Last comes field 6 of /proc/self/stat, which is the session id.
  std::string script = "for a in \"$@\"; do echo \"[$a]\"; done > " + out + "; pwd >> " + out +
                       "; ls /proc/$$/fd | tr '\\n' ' ' >> " + out + "; echo >> " + out +
                       "; cut -d' ' -f6 /proc/$$/stat >> " + out + "; touch " + out + ".done";
  // Quotes inside the quoted script are escaped the Windows way.
  std::string escaped;
  // Inner quotes become \" so that SplitCommandLine keeps them literal inside the quoted script.
  for (char ch : script) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  // This splits to -c, the script, sh (taken as $0), "a b", c"d and an empty argument. Those last
  // three give l1 to l3.
  std::string params = "-c \"" + escaped + "\" sh \"a b\" c\\\"d \"\"";
  int pid = 0;
  std::string err;
  ASSERT_TRUE(ShellOpen("/bin/sh", params, dir_, &pid, &err)) << err;
  std::string got = WaitForFile(out);
  // Reaps the child so no zombie stays behind.
  waitpid(pid, nullptr, 0);
  close(leaked);
  std::istringstream lines(got);
  std::string l1, l2, l3, l4, cwd, fds, sid;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  std::getline(lines, cwd);
  std::getline(lines, fds);
  std::getline(lines, sid);
  EXPECT_EQ("[a b]", l1);
  EXPECT_EQ("[c\"d]", l2);
  EXPECT_EQ("[]", l3);
  EXPECT_EQ(fs::canonical(dir_).string(), cwd);
  // Padding both sides with spaces matches the whole number only, so 3 cannot match 13.
  EXPECT_EQ(std::string::npos, (" " + fds).find(" " + std::to_string(leaked) + " ")) << fds;
  // A session id equal to the child's pid means the child leads its own session.
  EXPECT_EQ(std::to_string(pid), sid);  // leader of its own session
}

TEST_F(ShellOpenTest, ChildOutlivesItsParent) {
  std::string out = dir_ + "/late";
  // The forked process starts the child and exits at once, so the file can appear only if the
  // child outlives its parent.
  pid_t parent = fork();
  if (parent == 0) {
    std::string err;
    bool ok =
        ShellOpen("/bin/sh", "-c \"sleep 0.3; echo alive > " + out + "; touch " + out + ".done\"",
                  "", nullptr, &err);
    // _exit leaves the test framework's state in the forked copy alone.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(parent, waitpid(parent, &status, 0));
  // An exit code of 0 means ShellOpen succeeded inside the forked process.
  ASSERT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("alive\n", WaitForFile(out));
}

TEST_F(ShellOpenTest, MissingProgramAndRelativeName) {
  std::string err;
  EXPECT_FALSE(ShellOpen(dir_ + "/nope", "", "", nullptr, &err));
  EXPECT_FALSE(ShellOpen("", "", "", nullptr, &err));
  // A bare name is found in the folder the child starts in, not on PATH.
  EXPECT_FALSE(ShellOpen("sh", "-c true", dir_, nullptr, &err));
  fs::copy_file("/bin/true", dir_ + "/client");
  int pid = 0;
  EXPECT_TRUE(ShellOpen("client", "", dir_, &pid, &err)) << err;
  int status = -1;
  waitpid(pid, &status, 0);
  // A raw status of 0 means a normal exit with code 0.
  EXPECT_EQ(0, status);
}

}  // namespace
}  // namespace platform

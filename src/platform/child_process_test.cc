/*
 * Runs short shell scripts through ChildProcess and checks the exit codes Wait reports. It also
 * covers a timed wait on a sleeper, Kill, and Start's refusal of a missing program or an empty
 * argv.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

namespace {

using platform::ChildProcess;

TEST(ChildProcessTest, ExitCodesSignalsAndTimeouts) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", -1}, {"kill -TERM $$", 128 + 15}};
  for (const Case& c : cases) {
    ChildProcess p;
    std::string err;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", c.script}, false, &err)) << err;
    int code = 1000;
    EXPECT_TRUE(p.Wait(-1, &code));
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_FALSE(p.running());
  }

  ChildProcess sleeper;
  std::string err;
  ASSERT_TRUE(sleeper.Start({"/bin/sleep", "30"}, true, &err)) << err;
  int code = 0;
  EXPECT_FALSE(sleeper.Wait(50, &code));
  EXPECT_TRUE(sleeper.running());
  sleeper.Kill();
  EXPECT_TRUE(sleeper.Wait(-1, &code));
  EXPECT_EQ(code, 128 + 9);

  ChildProcess missing;
  EXPECT_FALSE(missing.Start({"/nonexistent/program"}, false, &err));
  EXPECT_FALSE(missing.Start({}, false, &err));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_list.h"

namespace {

TEST(ProcessAliveTest, LivingZombieReapedAndNonsenseIds) {
  EXPECT_TRUE(platform::ProcessAlive(getpid()));
  EXPECT_TRUE(platform::ProcessAlive(1));  // another user's process (EPERM) still lives
  EXPECT_FALSE(platform::ProcessAlive(0));
  EXPECT_FALSE(platform::ProcessAlive(-1));
  long kb = 0;
  EXPECT_TRUE(platform::ProcessPeakMemoryKb(getpid(), &kb));
  EXPECT_GT(kb, 0);

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t child = fork();
  if (child == 0) {
    close(gate[1]);
    char c;
    (void)!read(gate[0], &c, 1);
    _exit(0);
  }
  close(gate[0]);
  EXPECT_TRUE(platform::ProcessAlive(child));
  close(gate[1]);  // the child ends; unreaped it is a zombie
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(platform::ProcessAlive(child));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(platform::ProcessAlive(child));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_list.h"

namespace {

TEST(ProcessOpenableTest, LivingZombieReapedAndNonsenseIds) {
  EXPECT_TRUE(platform::ProcessOpenable(getpid()));
  EXPECT_FALSE(platform::ProcessOpenable(0));
  EXPECT_FALSE(platform::ProcessOpenable(-1));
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
  EXPECT_TRUE(platform::ProcessOpenable(child));
  close(gate[1]);  // the child ends; unreaped it is a zombie
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(platform::ProcessOpenable(child));
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(platform::ProcessOpenable(child));
}

TEST(ProcessOpenableTest, AnotherUsersProcessCountsAsGone) {
  // The watchdog's host id reused by another user's process: kill(pid, 0) gives EPERM. Run as
  // root, a child that became "nobody" asks about us; otherwise we ask about pid 1 (root's).
  struct stat init;
  bool root = geteuid() == 0;
  if (!root && (stat("/proc/1", &init) != 0 || init.st_uid == geteuid())) {
    GTEST_SKIP() << "no process of another user to ask about";
  }
  pid_t target = root ? getpid() : 1;
  pid_t child = fork();
  if (child == 0) {
    if (root && setuid(65534) != 0) _exit(2);
    _exit(platform::ProcessOpenable(target) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: counted as alive, 2: could not drop privileges";
}

}  // namespace

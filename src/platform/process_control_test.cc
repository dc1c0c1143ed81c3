/*
 * Starts a copy of sleep under a mixed-case name, then checks case-sensitive and case-insensitive
 * lookup. It checks that another user's process cannot be ended, that SIGKILL ends it, and that
 * the unreaped zombie no longer counts as running.
 */
#include "platform/process_control.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"

#include "platform/spawn.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<uint32_t> Find(const std::string& name, bool ignore_case) {
  std::vector<uint32_t> pids;
  int error_code = 0;
  EXPECT_TRUE(FindProcessesByName(name, ignore_case, &pids, &error_code));
  return pids;
}

TEST(ProcessControlTest, FindByNameEndAndZombies) {
  testsupport::TempTree tree("proc_test");
  std::string dir = tree.str();
  // The mixed-case file name lets the lookups test the case rule.
  fs::copy_file("/bin/sleep", dir + "/Pexa-Client.bin");
  int pid = 0;
  std::string err;
  ASSERT_TRUE(ShellOpen(dir + "/Pexa-Client.bin", "30", "", &pid, &err)) << err;
  std::vector<uint32_t> found;
  // Polls for up to about 2 s, 200 tries of 10 ms, until the new process shows up in the list.
  for (int i = 0; i < 200 && found.empty(); ++i) {
    found = Find("pexa-client.BIN", true);
    if (found.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(pid)}, found);
  EXPECT_TRUE(Find("pexa-client.BIN", false).empty());
  // The names must match in full; a prefix finds nothing.
  EXPECT_TRUE(Find("Pexa-Client.bi", true).empty());
  EXPECT_EQ(found, Find("Pexa-Client.bin", false));

  // A process of another user cannot be ended (playing the other user needs root).
  if (geteuid() == 0) {
    pid_t other = fork();
    if (other == 0) {
      // Uid 65534 is an unprivileged user, which must fail to end the root-owned process.
      if (setuid(65534) != 0) _exit(2);
      _exit(EndProcess(pid, nullptr) ? 1 : 0);
    }
    int other_status = -1;
    waitpid(other, &other_status, 0);
    EXPECT_EQ(0, WEXITSTATUS(other_status));
    EXPECT_EQ(found, Find("Pexa-Client.bin", false));
  }

  // Ended, and not yet reaped: a zombie is not a running process.
  ASSERT_TRUE(EndProcess(pid, &err)) << err;
  // Polls until the killed process drops out of the list while still unreaped.
  for (int i = 0; i < 200 && !Find("Pexa-Client.bin", false).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Find("Pexa-Client.bin", false).empty());
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  EXPECT_FALSE(EndProcess(pid, &err));  // gone
  EXPECT_FALSE(EndProcess(0, &err));
}

}  // namespace
}  // namespace platform

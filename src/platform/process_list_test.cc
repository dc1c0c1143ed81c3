/*
 * Checks the /proc-based process list against real children. Each test forks a child, waits until
 * the kernel reports it as expected, checks GetProcess or ListProcesses, then kills and reaps the
 * child so that no zombie is left behind.
 */
#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/testing/test_support.h"

namespace {

pid_t StartProgram(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    // The "30" makes sleep run long enough for the checks.
    execl(path.c_str(), path.c_str(), "30", static_cast<char*>(nullptr));
    // If exec fails, the child exits at once instead of going on to run the test code.
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The pointer points into `list` and is valid only while that vector lives.
const platform::ProcessEntry* Find(const std::vector<platform::ProcessEntry>& list, int pid) {
  for (const auto& e : list) {
    if (e.pid == pid) return &e;
  }
  return nullptr;
}

// exec() replaces the name only once the child has run; poll briefly for it.
std::string NameOf(int pid, const std::string& want) {
  platform::ProcessEntry e;
  // At most 200 × 10 ms = 2 s; the last name seen is returned even without a match, so a failed
  // EXPECT shows it.
  for (int i = 0; i < 200; ++i) {
    if (platform::GetProcess(pid, &e) && e.exe_name == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return e.exe_name;
}

TEST(ProcessListTest, ListsRunningProgramsByExecutableName) {
  pid_t child = StartProgram("/bin/sleep");
  ASSERT_GT(child, 0);
  EXPECT_EQ(NameOf(child, "sleep"), "sleep");
  auto list = platform::ListProcesses();
  const auto* e = Find(list, child);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->exe_name, "sleep");
  const auto* self = Find(list, getpid());
  ASSERT_NE(self, nullptr);
  // The test binary's own executable name.
  EXPECT_EQ(self->exe_name, "platform_tests");
  // Strictly ascending also rules out duplicate pids.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].pid, list[i].pid);
  Stop(child);
  EXPECT_EQ(Find(platform::ListProcesses(), child), nullptr);
}

TEST(ProcessListTest, DeletedProgramKeepsItsName) {
  testsupport::TempTree tmp;
  // A name longer than the 15 bytes of comm, so the name must come from the executable link.
  std::string copy = tmp.str() + "/qoru-long-sleeper-name";
  std::filesystem::copy_file("/bin/sleep", copy);
  pid_t child = StartProgram(copy);
  ASSERT_GT(child, 0);
  // Waiting first ensures the exe link points to the copy before the copy is removed.
  EXPECT_EQ(NameOf(child, "qoru-long-sleeper-name"), "qoru-long-sleeper-name");
  // The link now ends in " (deleted)", which ExeName must strip.
  std::filesystem::remove(copy);
  platform::ProcessEntry e;
  ASSERT_TRUE(platform::GetProcess(child, &e));
  EXPECT_EQ(e.exe_name, "qoru-long-sleeper-name");
  Stop(child);
}

TEST(ProcessListTest, ZombieIsNotRunning) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Not reaped yet: wait until the kernel shows it as a zombie.
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie.
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  platform::ProcessEntry e;
  EXPECT_FALSE(platform::GetProcess(child, &e));
  EXPECT_EQ(Find(platform::ListProcesses(), child), nullptr);
  // Reaps the zombie.
  waitpid(child, nullptr, 0);
}

}  // namespace

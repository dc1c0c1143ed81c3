#include "platform/run_program.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

TEST(RunProgramTest, CapturesBothStreamsAndTheExitCode) {
  ProgramRun run;
  std::string err;
  ASSERT_TRUE(RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 1024, &run, &err));
  EXPECT_EQ(run.output, "out\nerr\n");
  EXPECT_EQ(run.exit_code, 3);

  // A signal gives 128 + its number; standard input is empty.
  ASSERT_TRUE(RunProgram({"/bin/sh", "-c", "cat; kill -9 $$"}, 1024, &run, &err));
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.exit_code, 128 + 9);
}

TEST(RunProgramTest, LongOutputIsCutButNeverBlocksTheProgram) {
  ProgramRun run;
  ASSERT_TRUE(
      RunProgram({"/bin/sh", "-c", "head -c 300000 /dev/zero; echo done >&2"}, 100, &run, nullptr));
  EXPECT_EQ(run.output.size(), 100u);
  EXPECT_EQ(run.exit_code, 0);
}

TEST(RunProgramTest, AProgramThatDoesNotEndInTimeIsKilled) {
  // A probe stuck on a display that never answers; its child keeps the pipe open as well.
  platform::ProgramRun run;
  std::string err;
  ASSERT_TRUE(platform::RunProgram({"/bin/sh", "-c", "echo started; sleep 60 & sleep 60"}, 4096,
                                   &run, &err, 300))
      << err;
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, 128 + 9);
  EXPECT_EQ(run.output, "started\n");
  // Within the limit nothing changes.
  ASSERT_TRUE(platform::RunProgram({"/bin/sh", "-c", "echo quick"}, 4096, &run, &err, 60000));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
}

TEST(RunProgramTest, MissingProgramIsAStartFailure) {
  ProgramRun run;
  std::string err;
  EXPECT_FALSE(RunProgram({"/nonexistent/probe", "FMA"}, 64, &run, &err));
  EXPECT_EQ(err, "spawn");
  EXPECT_EQ(run.error, ENOENT);
  EXPECT_FALSE(RunProgram({}, 64, &run, &err));
}

TEST(RunProgramTest, OurDescriptorsAreNotInherited) {
  ProgramRun run;
  ASSERT_TRUE(RunProgram({"/bin/sh", "-c", "ls /proc/self/fd | wc -l"}, 64, &run, nullptr));
  // 0, 1, 2 and the one ls opens to list the folder.
  EXPECT_EQ(run.output, "4\n");
}

// A probe started from a thread that blocks signals, by a program that ignores one, still starts
// with no signal blocked or ignored (the mask and dispositions would otherwise be inherited).
TEST(RunProgramTest, TheProgramStartsWithACleanSignalState) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  ProgramRun run;
  bool started =
      RunProgram({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, 256, &run, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(started);
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(sscanf(run.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << run.output;
  // Bit n - 1 stands for signal n. (What started this test may ignore others: libc's own
  // real-time signals are left as they come.)
  EXPECT_EQ(blocked & (1ull << (SIGTERM - 1)), 0u) << run.output;
  EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u) << run.output;
}

}  // namespace
}  // namespace platform

#include "platform/run_program.h"

#include <errno.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform

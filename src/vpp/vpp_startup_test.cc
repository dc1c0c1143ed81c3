#include "vpp/vpp_startup.h"

#include <gtest/gtest.h>

namespace {

using qoru::LaunchArguments;
using qoru::ParseCLI;

const std::vector<std::string> kComplete = {"--sem_read=R", "--sem_write=W", "--mapping=M",
                                            "--pipe=P", "--sem_start=S"};

std::vector<std::string> With(std::vector<std::string> args, const std::string& extra) {
  args.push_back(extra);
  return args;
}

TEST(ParseCliTest, CompleteCommandLinesInAnyOrder) {
  LaunchArguments a;
  std::vector<std::string> argv = {
      "unknown",     "--host_proc_id=1234", "--sem_start=S", "--pipe=\\\\.\\pipe\\P x",
      "--mapping=M", "--sem_write=W",       "--sem_read=R",  "-x"};
  ASSERT_TRUE(ParseCLI(argv, &a));
  EXPECT_EQ(a.sem_read, "R");
  EXPECT_EQ(a.sem_write, "W");
  EXPECT_EQ(a.mapping, "M");
  EXPECT_EQ(a.pipe, "\\\\.\\pipe\\P x");  // one argument, spaces and all
  EXPECT_EQ(a.sem_start, "S");
  EXPECT_EQ(a.host_proc_id, 1234);
}

TEST(ParseCliTest, ValuesAndRules) {
  struct Case {
    std::vector<std::string> argv;
    bool complete;
    std::string sem_read;
    int32_t pid;
  } cases[] = {
      {kComplete, true, "R", 0},
      {With(kComplete, "--sem_read=later"), true, "later", 0},  // the later one wins
      {With(kComplete, "--sem_read="), false, "", 0},           // empty value: incomplete
      {With(kComplete, "--host_proc_id=123abc"), true, "R", 123},
      {With(kComplete, "--host_proc_id=abc"), true, "R", 0},
      {With(kComplete, "--host_proc_id= -7"), true, "R", -7},
      {With(kComplete, "--host_proc_id=99999999999"), true, "R", INT32_MAX},
      // Key without its dashes: no value, the argument is ignored.
      {With(kComplete, "sem_read=X"), true, "R", 0},
      {{"sem_read=R", "--sem_write=W", "--mapping=M", "--pipe=P", "--sem_start=S"}, false, "", 0},
      // The first key in test order decides: this argument carries sem_read only.
      {With(kComplete, "--sem_read=a--pipe=b"), true, "a--pipe=b", 0},
      // A value inside another text still counts (the key is searched in the argument).
      {With(kComplete, "x--sem_read=Y"), true, "Y", 0},
      // 259 bytes fit the 260-byte buffer with the terminator; 260 do not.
      {With(kComplete, "--sem_read=" + std::string(248, 'a')), true, std::string(248, 'a'), 0},
      {With(kComplete, "--sem_read=" + std::string(249, 'a')), true, "R", 0},
      {{"--sem_read=" + std::string(249, 'a'), "--sem_write=W", "--mapping=M", "--pipe=P",
        "--sem_start=S"},
       false,
       "",
       0},
      {{}, false, "", 0},
      {{"", "", ""}, false, "", 0},
  };
  for (const Case& c : cases) {
    LaunchArguments a;
    EXPECT_EQ(ParseCLI(c.argv, &a), c.complete) << testing::PrintToString(c.argv);
    EXPECT_EQ(a.sem_read, c.sem_read) << testing::PrintToString(c.argv);
    EXPECT_EQ(a.host_proc_id, c.pid) << testing::PrintToString(c.argv);
  }
  // A hostile command line: many huge and repeated arguments.
  std::vector<std::string> hostile(2000, std::string(10000, 'p') + "pipe=--pipe=");
  LaunchArguments a;
  EXPECT_FALSE(ParseCLI(hostile, &a));
  EXPECT_TRUE(a.pipe.empty());
}

TEST(VppLogTest, FileNameFromTheStartTime) {
  platform::LocalTime t;
  t.year = 2021;
  t.month = 3;
  t.day = 5;
  t.hour = 9;
  t.minute = 7;
  t.second = 2;
  EXPECT_EQ(qoru::VppLogFileName(t), "qoru_vpp_2021-03-05_09-07-02.log");
}

}  // namespace

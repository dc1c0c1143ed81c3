// update-blockmap, the real program: the map it writes is the one the client reads, a package
// that is not a regular file is refused at once, and a signal ends it with nothing half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/testing/test_support.h"
#include "updater/download/blockmap.h"
#include "updater/download/md5.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::RandomBytes;

// Filled by Finish; exitCode stays -1 in what Start returns, and out and err hold the whole files
// the child wrote.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// Launches UPDATE_BLOCKMAP with its output sent to files in dir. It returns an empty Outcome at
// once, so a test can signal the child before calling Finish with the same dir.
Outcome Start(const std::vector<std::string>& args, const testsupport::TempTree& dir,
              testsupport::Child* child) {
  testsupport::ChildOptions o;
  o.stdout_path = dir.str() + "/stdout";
  o.stderr_path = dir.str() + "/stderr";
  std::vector<std::string> argv = {UPDATE_BLOCKMAP};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_TRUE(child->Start(argv, o));
  return {};
}

// Waits up to 60 s for the exit code and only then reads both files, so they are complete.
Outcome Finish(const testsupport::TempTree& dir, testsupport::Child* child) {
  Outcome r;
  r.exitCode = child->Wait(60s);
  r.out = testsupport::ReadFile(dir.str() + "/stdout");
  r.err = testsupport::ReadFile(dir.str() + "/stderr");
  return r;
}

// Start and Finish in one step, for runs that need no signal.
Outcome RunTool(const std::vector<std::string>& args, const testsupport::TempTree& dir) {
  testsupport::Child c;
  Start(args, dir, &c);
  return Finish(dir, &c);
}

TEST(UpdateBlockmap, WritesTheMapTheClientReadsAndPlansWithIt) {
  testsupport::TempTree dir;
  const std::string base = dir.str() + "/2.0.0.zip", pkg = dir.str() + "/2.1.0.zip";
  const std::string old = RandomBytes(900000, 1);
  // The new package is the old one with 5000 bytes inserted at offset 300000: 900000 + 5000 =
  // 905000 bytes, the package-bytes the plan must report.
  const std::string now = old.substr(0, 300000) + RandomBytes(5000, 2) + old.substr(300000);
  testsupport::WriteFile(base, old);
  testsupport::WriteFile(pkg, now);
  // A stale map already in place must be overwritten, not appended to or refused.
  testsupport::WriteFile(pkg + ".blockmap", "an older map, replaced whole");

  Outcome r = RunTool({pkg}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind(pkg + ".blockmap: ", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(pkg + ".blockmap.tmp"));
  tamu::BlockMap map;
  std::string why;
  ASSERT_TRUE(tamu::ReadBlockMapFile(pkg + ".blockmap", 1 << 20, &map, &why)) << why;
  tamu::MD5_CTX md5;
  md5.Update(now.data(), now.size());
  // The map must name exactly the new package's size and MD5 hex digest.
  EXPECT_TRUE(map.Describes(now.size(), md5.FinalHex()));

  r = RunTool({"--plan", base, pkg + ".blockmap"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("package-bytes 905000\n"), std::string::npos) << r.out;
  // The inserted bytes and the chunk around them, nothing more.
  unsigned long long fetch = 0, ranges = 0;
  // Parses from the first "fetch-bytes" onwards; both numbers must be read.
  ASSERT_EQ(sscanf(r.out.substr(r.out.find("fetch-bytes")).c_str(), "fetch-bytes %llu in %llu",
                   &fetch, &ranges),
            2)
      << r.out;
  EXPECT_GE(fetch, 5000u);
  // At least the inserted bytes, plus less than 65535 on each side of them.
  EXPECT_LT(fetch, 5000u + 2 * 65535);
  // One contiguous range, since the change sits in one place.
  EXPECT_EQ(ranges, 1u);
}

TEST(UpdateBlockmap, RefusesWhatIsNotAPackage) {
  testsupport::TempTree dir;
  const std::string fifo = dir.str() + "/pkg.zip";
  // A fifo with no writer would block a plain read, so the "at once" case shows the tool rejects
  // it by file type before reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  } cases[] = {
      {{fifo}, 1, "not a regular file"},  // at once: no writer ever comes
      {{dir.str()}, 1, "not a regular file"},
      {{dir.str() + "/none.zip"}, 1, "No such file"},
      {{"--plan", dir.str() + "/none.zip", fifo}, 1, "not a regular file"},
      {{}, 2, "usage: "},
      {{"--plan", "a"}, 2, "usage: "},
      {{"--plan", "a", "b", "--merge-gap", "-1"}, 2, "usage: "},
  };
  for (const Case& c : cases) {
    Outcome r = RunTool(c.args, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // No refused case left a map beside the fifo.
  EXPECT_FALSE(fs::exists(fifo + ".blockmap"));
}

// A long cut (a sparse package of 8 GiB reads as fast as memory) ends on SIGTERM and SIGINT
// with a message, and leaves neither a map nor its temporary file.
TEST(UpdateBlockmap, EndsInOrderOnASignal) {
  // Each signal gets a fresh folder, so files from the first run cannot hide a failure in the
  // second.
  for (int sig : {SIGTERM, SIGINT}) {
    testsupport::TempTree dir;
    const std::string pkg = dir.str() + "/big.zip";
    testsupport::WriteFile(pkg, "");
    // Grows the empty file to 8 GiB of zeros without writing them.
    fs::resize_file(pkg, 8ull << 30);
    testsupport::Child c;
    Start({pkg}, dir, &c);
    // Gives the tool time to be partway through the package when the signal arrives.
    std::this_thread::sleep_for(300ms);
    c.Signal(sig);
    const auto asked = std::chrono::steady_clock::now();
    Outcome r = Finish(dir, &c);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("stopped"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(pkg + ".blockmap"));
    EXPECT_FALSE(fs::exists(pkg + ".blockmap.tmp"));
  }
}

}  // namespace

// The download engine and update-fetch against real peers: nginx for the ordinary path, our
// fault-injecting server for what nginx never does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"
#include "updater/download/http_download.h"
#include "updater/download/http_transfer.h"
#include "updater/download/md5.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::ReadFile;
using TempDir = testsupport::TempTree;

// The environment of every program a test starts: its own home and XDG folders.
std::map<std::string, std::string> ProgramEnv(const TempDir& home) {
  return testsupport::ProgramEnv(home.path());
}

std::string Md5Of(const std::string& data) {
  tamu::MD5_CTX ctx;
  ctx.Update(data.data(), data.size());
  return ctx.FinalHex();
}

// What the fault server sends for a file of `size` bytes.
std::string FaultBody(uint64_t size) {
  std::string b;
  b.reserve(size);
  for (uint64_t i = 0; i < size; ++i) b += static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

// The fault server with one scenario, run with the test's own home; remembers the requests it
// saw ("PATH START").
struct FaultServer : testsupport::FaultServer {
  FaultServer(const std::string& scenario, uint64_t size, const TempDir& home)
      : testsupport::FaultServer(FAULT_SERVER, scenario, size, ProgramEnv(home)) {}
};

// nginx with a prefix of its own (made before the server starts), run with the test's own home;
// its access log tells each request's Range header ("URI [RANGE]").
struct NginxPrefix {
  TempDir prefix{"qoru-dl-nginx"};
};
class Nginx : private NginxPrefix, public testsupport::Nginx {
 public:
  explicit Nginx(const TempDir& home)
      : testsupport::Nginx(prefix.path(), RangeLog(), ProgramEnv(home)) {}

 private:
  static testsupport::NginxOptions RangeLog() {
    testsupport::NginxOptions options;
    options.access_log_format = "'$request_uri [$http_range]'";
    return options;
  }
};

struct FetchResult {
  int exitCode = -1;
  std::string lastLine;
  std::string output;  // all of standard output
  double seconds = 0;
};

FetchResult RunFetch(const TempDir& home, const fs::path& dir, const std::string& url,
                     const std::string& md5) {
  auto start = std::chrono::steady_clock::now();
  testsupport::ChildOptions o;
  o.env = ProgramEnv(home);
  o.pipe_stdout = true;
  testsupport::Child c;
  FetchResult r;
  if (!c.Start({UPDATE_FETCH, "--dir", dir.string(), url, md5}, o)) return r;
  std::istringstream out(c.ReadAll());
  std::string line;
  while (std::getline(out, line)) {
    r.output += line + "\n";
    if (!line.empty()) r.lastLine = line;
  }
  r.exitCode = c.Wait(std::chrono::seconds(600));
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

tamu::Url U(const std::string& text) {
  tamu::Url u;
  std::string err;
  EXPECT_TRUE(tamu::ParseUrl(text, &u, &err)) << text << ": " << err;
  return u;
}

std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const char* n : {"update.td", "update.td0", "update.td1", "update.td2", "update.td3"})
    if (fs::exists(dir / n)) names.push_back(n);
  return names;
}

TEST(DownloadNginx, FourRangesCombinedVerifiedRenamed) {
  TempDir home, dir;
  Nginx nginx(home);
  ASSERT_TRUE(nginx.running()) << "nginx did not start";
  std::string package(5 * 1024 * 1024 + 3, '\0');
  std::mt19937 rng(7);
  for (char& c : package) c = static_cast<char>(rng());
  std::ofstream(nginx.root() / "pkg.zip", std::ios::binary) << package;

  FetchResult r = RunFetch(home, dir.path(), "http://" + nginx.host() + "/pkg.zip", Md5Of(package));
  EXPECT_EQ(r.lastLine, "result: 1 ok");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(dir.path() / "update.zip"), package);
  EXPECT_TRUE(Leftovers(dir.path()).empty());

  // The probe and the four workers, each with its open-ended range (nginx logs the value with
  // the space before CR LF trimmed; the exact bytes are a unit test).
  uint64_t s = package.size() / 4;
  std::string log = nginx.accessLog();
  for (uint64_t start : {uint64_t{0}, uint64_t{0}, s, 2 * s, 3 * s}) {
    std::string line = "/pkg.zip [bytes=" + std::to_string(start) + "-]";
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  }
}

TEST(DownloadNginx, InProcessProgressAndMissingFile) {
  TempDir home, dir;
  Nginx nginx(home);
  ASSERT_TRUE(nginx.running());
  std::string package(1024 * 1024 + 1, 'z');
  std::ofstream(nginx.root() / "p.bin", std::ios::binary) << package;

  tamu::CHttpDownload http(dir.str());
  tamu::DownloadInfo info;
  info.md5 = Md5Of(package);
  tamu::Url url = U(nginx.url("/p.bin"));
  ASSERT_EQ(http.GetHttpFile(url, info), 1);
  EXPECT_EQ(info.totalSize.load(), package.size());
  EXPECT_GE(info.downloadedSize.load(), package.size());
  EXPECT_EQ(info.filePath, dir.str() + "/update.td");
  EXPECT_EQ(http.CheckDownloadFile(info), 1);
  EXPECT_EQ(ReadFile(dir.path() / "update.zip"), package);

  // 404 from the probe: -1, nothing started.
  url = U(nginx.url("/missing.bin"));
  EXPECT_EQ(http.GetHttpFile(url, info), -1);
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// update-fetch against one fault scenario each: result line, exit code, files left.
struct FaultCase {
  const char* scenario;
  uint64_t size;
  const char* path;
  std::function<std::string(const std::string&)> md5;  // from the true digest
  std::string lastLine;
  std::function<void(const fs::path&)> setUp;  // prepares the folder
  std::function<void(const fs::path&, const std::vector<std::string>&)> check;
};

std::string Same(const std::string& m) { return m; }

TEST(DownloadFaults, UpdateFetchTable) {
  auto upper = [](std::string m) {
    for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return m;
  };
  auto wrong = [](const std::string&) { return std::string(32, '0'); };
  auto empty = [](const std::string&) { return std::string(); };
  auto noPackage = [](const fs::path& d, const std::vector<std::string>&) {
    EXPECT_FALSE(fs::exists(d / "update.zip"));
    EXPECT_TRUE(Leftovers(d).empty());
  };
  const FaultCase cases[] = {
      {"ok", 1003, "/f", Same, "result: 1 ok", nullptr,
       [](const fs::path&, const std::vector<std::string>& req) {
         // 1003 bytes: sections start at 0, 250, 500, 750; the last one takes the remainder.
         std::vector<std::string> want = {"/f 0", "/f 0", "/f 250", "/f 500", "/f 750"};
         std::vector<std::string> got = req;
         std::sort(got.begin(), got.end());
         std::sort(want.begin(), want.end());
         EXPECT_EQ(got, want);
       }},
      {"ok", 100000, "/f", upper, "result: 1 ok", nullptr, nullptr},
      {"ok", 100000, "/f", wrong, "result: -5 get zip md5 wrong", nullptr, noPackage},
      {"ok", 100000, "/f", empty, "result: -5 get zip md5 wrong", nullptr, noPackage},
      {"split-header", 100000, "/f", Same, "result: 1 ok", nullptr, nullptr},
      {"redirect", 100000, "/r1", Same, "result: 1 ok", nullptr,
       [](const fs::path&, const std::vector<std::string>& req) {
         ASSERT_EQ(req.size(), 6u);
         EXPECT_EQ(req[0], "/r1 0");  // then the probe and the workers at the new place
         for (size_t i = 1; i < req.size(); ++i) EXPECT_EQ(req[i].rfind("/file ", 0), 0u);
       }},
      {"redirect-loop", 1000, "/loop", Same, "result: -6", nullptr,
       [](const fs::path&, const std::vector<std::string>& req) { EXPECT_EQ(req.size(), 10u); }},
      // Followed to https on the same port, where the plain server cannot shake hands.
      {"redirect-https", 1000, "/r", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"redirect-noslash", 1000, "/r", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"http10", 100000, "/f", Same, "result: 1 ok", nullptr, nullptr},
      {"invalid-status", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"no-length", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"huge-length", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"negative-length", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"close-early", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"endless-header", 1000, "/f", Same, "result: -1 get update file length is zero", nullptr,
       nullptr},
      {"404-range", 100000, "/f", Same, "result: -4 download file size is not enough", nullptr,
       noPackage},
      {"416-range", 100000, "/f", Same, "result: -4 download file size is not enough",
       [](const fs::path& d) { std::ofstream(d / "update.td") << "old"; }, noPackage},
      {"ignore-range", 100000, "/f", Same, "result: -5 get zip md5 wrong", nullptr, noPackage},
      // A section file that cannot be written (a folder stands in its place): the section stays
      // short, nothing is reported as success.
      {"ok", 100000, "/f", Same, "result: -4 download file size is not enough",
       [](const fs::path& d) { fs::create_directories(d / "update.td2" / "x"); },
       [](const fs::path& d, const std::vector<std::string>&) {
         EXPECT_FALSE(fs::exists(d / "update.zip"));
         EXPECT_FALSE(fs::exists(d / "update.td0"));
       }},
      // update.zip cannot be put in place: the check must not report success.
      {"ok", 100000, "/f", Same, "result: -4 download file size is not enough",
       [](const fs::path& d) { fs::create_directories(d / "update.zip" / "x"); },
       [](const fs::path& d, const std::vector<std::string>&) {
         EXPECT_TRUE(Leftovers(d).empty());
       }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.lastLine);
    TempDir home, dir;
    FaultServer server(c.scenario, c.size, home);
    if (c.setUp) c.setUp(dir.path());
    FetchResult r = RunFetch(home, dir.path(), server.url(c.path), c.md5(Md5Of(FaultBody(c.size))));
    EXPECT_EQ(r.lastLine, c.lastLine);
    EXPECT_EQ(r.exitCode, c.lastLine == "result: 1 ok" ? 0 : 1);
    if (c.lastLine == "result: 1 ok") {
      EXPECT_EQ(ReadFile(dir.path() / "update.zip"), FaultBody(c.size));
      EXPECT_TRUE(Leftovers(dir.path()).empty());
    }
    if (c.check) c.check(dir.path(), server.requests());
  }
}

// The watchdog: no body within about 5 s ends the download with -4.
TEST(DownloadFaults, NoBodyEndsAfterAboutFiveSeconds) {
  TempDir home, dir;
  FaultServer server("no-body", 100000, home);
  FetchResult r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(FaultBody(100000)));
  EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough");
  EXPECT_GT(r.seconds, 4.5);
  EXPECT_LT(r.seconds, 7.5) << "the server sends the body after 8 s of silence";
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// The watchdog: data that stops flowing ends the download with -4 after 15 s without a chunk.
TEST(DownloadFaults, StallAfterPartialDataEndsWithinTwentyFiveSeconds) {
  TempDir home, dir;
  FaultServer server("stall", 4000000, home);
  FetchResult r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(FaultBody(4000000)));
  EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough");
  EXPECT_GT(r.seconds, 14.0);
  EXPECT_LT(r.seconds, 25.0);
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// The quiet time is counted from the last chunk: data that trickles for 6 s and then stops ends
// the download about 15 s after the last chunk, not after a further whole 15 s block (~31 s).
TEST(DownloadFaults, TrickleThenStallEndsFifteenSecondsAfterTheLastChunk) {
  TempDir home, dir;
  FaultServer server("trickle", 4000000, home);
  FetchResult r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(FaultBody(4000000)));
  EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough");
  EXPECT_GT(r.seconds, 19.0);
  EXPECT_LT(r.seconds, 26.0);
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// The probe's own size reading, by the order of the length lines.
TEST(DownloadFaults, ProbeSizeAndRedirectRewrite) {
  struct {
    const char* scenario;
    int64_t size;
  } cases[] = {{"length-range", 1000}, {"range-length", 100}, {"star-total", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir home, dir;
    FaultServer server(c.scenario, 1000, home);
    tamu::CHttpDownload http(dir.str());
    tamu::DownloadInfo info;
    tamu::Url url = U(server.url("/f"));
    EXPECT_EQ(http.GetHttpFileSize(url, info), c.size);
    EXPECT_EQ(info.totalSize.load(), static_cast<uint64_t>(c.size));
  }
  TempDir home, dir;
  FaultServer server("redirect", 1000, home);
  tamu::CHttpDownload http(dir.str());
  tamu::DownloadInfo info;
  tamu::Url url = U(server.url("/r?x=1"));
  EXPECT_EQ(http.GetHttpFile(url, info), -6);
  EXPECT_EQ(url.Text(), server.url("/file"));
  EXPECT_EQ(server.requests().size(), 1u) << "no worker starts after a redirect";
  EXPECT_EQ(http.GetHttpFile(url, info), 1);
}

// The user's stop ends the workers at once, with or without data received, and keeps the
// section files; a later download starts afresh.
TEST(DownloadFaults, UserStopEndsAtOnce) {
  for (const char* scenario : {"stall", "no-body"}) {
    SCOPED_TRACE(scenario);
    TempDir home, dir;
    FaultServer server(scenario, 4000000, home);
    tamu::CHttpDownload http(dir.str());
    tamu::DownloadInfo info;
    tamu::Url url = U(server.url("/f"));
    int32_t result = 0;
    std::thread t([&] { result = http.GetHttpFile(url, info); });
    std::this_thread::sleep_for(1500ms);
    auto start = std::chrono::steady_clock::now();
    http.RequestStop();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result, -7);
    EXPECT_FALSE(http.stopRequested());
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(fs::exists(dir.path() / ("update.td" + std::to_string(i))) ||
                  std::string(scenario) == "no-body");
  }
}

// A stop that arrives between two calls (after a redirect, before the next attempt) ends the
// next call at once, without contacting the server.
TEST(DownloadFaults, StopBetweenAttempts) {
  TempDir home, dir;
  FaultServer server("ok", 1000, home);
  tamu::CHttpDownload http(dir.str());
  tamu::DownloadInfo info;
  tamu::Url url = U(server.url("/f"));
  http.RequestStop();
  EXPECT_EQ(http.GetHttpFile(url, info), -7);
  EXPECT_FALSE(http.stopRequested());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(http.GetHttpFile(url, info), 1) << "the stop was used up";
}

// A combined file one byte short fails the check with -4, is deleted, and the progress is reset.
TEST(DownloadFaults, ShortCombinedFileFailsCheck) {
  TempDir home, dir;
  FaultServer server("ok", 10000, home);
  tamu::CHttpDownload http(dir.str());
  tamu::DownloadInfo info;
  info.md5 = Md5Of(FaultBody(10000));
  tamu::Url url = U(server.url("/f"));
  ASSERT_EQ(http.GetHttpFile(url, info), 1);
  fs::resize_file(info.filePath, 9999);
  EXPECT_EQ(http.CheckDownloadFile(info), -4);
  EXPECT_FALSE(fs::exists(info.filePath));
  EXPECT_EQ(info.downloadedSize.load(), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "update.zip"));
}

}  // namespace

namespace {

// The probe's time limit: a server that accepts and never answers is given up on the deadline
// (30 s in the engine; a short one here), and nothing waits beyond it.
TEST(DownloadFaults, DeadlineEndsASilentServer) {
  TempDir home;
  FaultServer server("silent", 1000, home);
  tamu::HttpTransfer t;
  t.SetDeadline(std::chrono::milliseconds(500));
  std::string body, err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(t.Open(U(server.url("/f")), {}, tamu::OpenRange(0), &body, &err),
            tamu::HttpTransfer::Status::kAborted);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 2s);
}

// Redirect locations from our fault server: a relative one stays on the same server and port
// (it once went to port 80 of this machine), and a value that would reach another place or the
// request line (a bare CR once produced "GET /x\rX-Injected: yes") is refused before any request.
TEST(DownloadFaults, RedirectLocations) {
  struct Case {
    const char* location;  // percent-encoded; {self} is http://127.0.0.1:PORT
    const char* lastLine;
    const char* exception;  // expected on standard output, or nullptr
    size_t requests;        // that the server saw
  } cases[] = {
      {"%2Ffile", "result: 1 ok", nullptr, 6},
      {"%2F%2F{host}%2Ffile", "result: 1 ok", nullptr, 6},
      {"{self}%2Fx%0DX-Injected:%20yes", "result: -1 get update file length is zero",
       "exception = redirect location with control characters or spaces", 1},
      {"%2Fx%20HTTP%2F1.1", "result: -1 get update file length is zero",
       "exception = redirect location with control characters or spaces", 1},
      {"%2Fx%09y", "result: -1 get update file length is zero",
       "exception = redirect location with control characters or spaces", 1},
      {"http:%2F%2F%2Ffile", "result: -1 get update file length is zero",
       "exception = redirect location without a host", 1},
      {"http:%2F%2F:80%2Ffile", "result: -1 get update file length is zero",
       "exception = redirect location without a host", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TempDir home, dir;
    FaultServer server("redirect-to", 100000, home);
    std::string location = c.location;
    size_t at = location.find("{host}");
    if (at != std::string::npos) location.replace(at, 6, server.host());
    FetchResult r =
        RunFetch(home, dir.path(), server.url("/to/" + location), Md5Of(FaultBody(100000)));
    EXPECT_EQ(r.lastLine, c.lastLine);
    if (c.exception) {
      EXPECT_NE(r.output.find(c.exception), std::string::npos) << r.output;
    }
    std::vector<std::string> req = server.requests();
    EXPECT_EQ(req.size(), c.requests);
    for (size_t i = 1; i < req.size(); ++i) EXPECT_EQ(req[i].rfind("/file ", 0), 0u) << req[i];
  }
}

// An empty host name would resolve to this machine (port 80 by default): never connected to,
// whatever URL value reaches the transfer.
TEST(DownloadFaults, NoConnectionWithoutHostOrPort) {
  tamu::Url noHost, portZero;
  noHost.port = "8080";
  portZero.host = "127.0.0.1";
  portZero.port = "0";
  for (const tamu::Url& url : {tamu::Url(), noHost, portZero}) {
    tamu::HttpTransfer t;
    std::string body, err;
    EXPECT_EQ(t.Open(url, {}, tamu::OpenRange(0), &body, &err),
              tamu::HttpTransfer::Status::kError)
        << url.Text();
    EXPECT_EQ(err, "no host or port to connect to") << url.Text();
  }
}

// A header whose lines end with LF alone is named as such, not only reported as size zero.
TEST(DownloadFaults, BareLfHeaderIsNamed) {
  TempDir home, dir;
  FaultServer server("bare-lf", 1000, home);
  FetchResult r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(FaultBody(1000)));
  EXPECT_EQ(r.lastLine, "result: -1 get update file length is zero");
  EXPECT_NE(r.output.find("exception = response header lines end with LF alone instead of CR LF"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

// Nothing listening: the probe fails at once with -1 and nothing is left behind.
TEST(DownloadFaults, ConnectionRefused) {
  TempDir home, dir;
  testsupport::ClosedPort closed;
  FetchResult r =
      RunFetch(home, dir.path(), "http://127.0.0.1:" + std::to_string(closed.port()) + "/f",
               std::string(32, 'a'));
  EXPECT_EQ(r.lastLine, "result: -1 get update file length is zero");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

}  // namespace

// Delta downloads against nginx: the package of a thousand files rebuilt from the previous one
// and its block map with only the changed bytes on the wire (nginx's own count), the fall-back
// to a full download for each way a map can be unusable, and a delta stopped or killed half way
// continued by the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"
#include "download_helpers.h"
#include "updater/download/blockmap.h"
#include "updater/download/fetch_package.h"
#include "updater/download/http_download.h"
#include "updater/download/resume_record.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace dltest;
using testsupport::ReadFile;

// Two versions of a package of `files` stored files of random bytes (4-12 KiB: stored, as a
// client's compressed media and binaries are incompressible): the second with `percent` % of
// them given new contents and `added` new files among them.
struct Packages {
  fs::path base, package;
  std::string bytes;      // the second package
  uint64_t changed = 0;   // bytes of the changed and added files in it
};

Packages MakePackages(const fs::path& dir, int files, int percent, int added, unsigned seed,
                      size_t minBytes = 4096, size_t maxBytes = 12288) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> size(minBytes, maxBytes);
  auto entry = [&](const std::string& name) {
    ziptest::Entry e;
    e.name = name;
    e.data = testsupport::RandomBytes(size(rng), rng());
    e.deflate = false;
    return e;
  };
  std::vector<ziptest::Entry> before, after;
  for (int i = 0; i < files; ++i) before.push_back(entry("client/f" + std::to_string(i)));
  Packages p;
  const int step = 100 / percent;
  for (int i = 0; i < files; ++i) {
    if (i % step == step / 2) {
      after.push_back(entry(before[i].name));
      p.changed += after.back().data.size();
    } else {
      after.push_back(before[i]);
    }
    if (added > 0 && i % (files / added) == 7) {
      after.push_back(entry("client/new" + std::to_string(i)));
      p.changed += after.back().data.size();
    }
  }
  p.base = dir / "base.zip";
  p.package = dir / "pkg.zip";
  EXPECT_TRUE(ziptest::WriteZip(p.base.string(), before));
  EXPECT_TRUE(ziptest::WriteZip(p.package.string(), after));
  p.bytes = ReadFile(p.package);
  return p;
}

// The vendor's map of `package`, as update-blockmap writes it.
std::string MapOf(const fs::path& package) {
  tamu::BlockMap map;
  std::string err;
  EXPECT_TRUE(tamu::MakeBlockMap(package.string(), tamu::kDefaultChunkParams, tamu::kDefaultMapHashBytes,
                                 nullptr, &map, &err))
      << err;
  return tamu::WriteBlockMap(map);
}

// Body bytes nginx sent for the package itself (not its map), from access log line `from` on.
uint64_t PackageBytesSent(const std::string& log, size_t from = 0) {
  std::vector<std::string> lines;
  for (const std::string& l : LogLines(log, from))
    if (l.rfind("/pkg.zip ", 0) == 0 || l.rfind("/pkg.zip?", 0) == 0) lines.push_back(l);
  return BodyBytes(lines);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

FetchArgs WithBase(const fs::path& base) { return {{"--no-proxy", "--base", base.string()}, {}}; }

TEST(Delta, ThousandFilesRebuiltFromTheBaseWithOnlyTheChangedBytesSent) {
  TempDir home, work;
  const Packages p = MakePackages(work.path(), 1000, 2, 5, 1);
  struct Case {
    const char* what;
    bool tls;
    std::string query;
  } cases[] = {{"http", false, ""}, {"https, a query", true, "?v=7"}};
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  for (const Case& c : cases) {
    Nginx nginx(home, c.tls ? &cert : nullptr);
    ASSERT_TRUE(nginx.running());
    WriteBytes(nginx.root() / "pkg.zip", p.bytes);
    WriteBytes(nginx.root() / "pkg.zip.blockmap", MapOf(p.package));
    const std::string url =
        (c.tls ? "https://localhost:" + std::to_string(nginx.port()) : "http://" + nginx.host()) +
        "/pkg.zip" + c.query;
    TempDir dir;
    FetchArgs args = WithBase(p.base);
    args.options.insert(args.options.end(), {"--ca", pki.ca().string()});
    FetchResult r = RunFetch(home, dir.path(), url, Md5Of(p.bytes), args);
    ASSERT_EQ(r.lastLine, "result: 1 ok") << c.what << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == p.bytes) << c.what;
    EXPECT_EQ(Kept(dir.path()), std::vector<std::string>{"update.zip"}) << c.what;
    EXPECT_NE(r.log.find("delta download: fetched"), std::string::npos) << r.log;
    // The map lies beside the package, the query kept; the package is asked for in ranges only
    // (the probe for one byte): never whole.
    EXPECT_EQ(nginx.accessLog().find("/pkg.zip.blockmap" + c.query + " [bytes=0-]"), 0u)
        << nginx.accessLog();
    EXPECT_EQ(CountOf(nginx.accessLog(), "[bytes=0-]"), 1u) << nginx.accessLog();
    const uint64_t sent = PackageBytesSent(nginx.accessLog());
    EXPECT_LE(sent, p.changed * 13 / 10 + (1 << 20)) << c.what;
    EXPECT_GE(sent, p.changed) << c.what;
    std::printf("%s: package %zu bytes, changed %llu, nginx sent %llu for the package\n", c.what,
                p.bytes.size(), static_cast<unsigned long long>(p.changed),
                static_cast<unsigned long long>(sent));
  }
}

// Each way the delta cannot be used costs a request or two, then the whole package comes as it
// would without a base; the log says why.
TEST(Delta, UnusableMapsFallBackToOneFullDownload) {
  TempDir home, work;
  const Packages p = MakePackages(work.path(), 300, 4, 3, 2);
  std::string damaged = MapOf(p.package);
  damaged[64] ^= 0x5a;  // a chunk length: the lengths no longer add up
  // The right length and MD5 over the hashes of other bytes: the plan copies the wrong chunks and
  // only the check can tell.
  std::string lying;
  {
    std::string other = ReadFile(p.base);
    other.resize(p.bytes.size(), 'x');
    WriteBytes(work.path() / "other", other);
    tamu::BlockMap map, real;
    std::string err;
    ASSERT_TRUE(tamu::MakeBlockMap((work.path() / "other").string(), tamu::kDefaultChunkParams,
                                   tamu::kDefaultMapHashBytes, nullptr, &map, &err));
    ASSERT_TRUE(tamu::ReadBlockMap(MapOf(p.package), &real, &err));
    std::copy(std::begin(real.packageMd5), std::end(real.packageMd5), map.packageMd5);
    lying = tamu::WriteBlockMap(map);
  }
  struct Case {
    const char* what;
    std::string map;  // "": none (404)
    const char* why;
  } cases[] = {
      {"no map", "", "no block map at "},
      {"a damaged map", damaged, "is refused: "},
      {"the map of another package", MapOf(p.base), "describes another package"},
      {"a map that fails the check", lying, "check failed after a delta download"},
  };
  for (const Case& c : cases) {
    Nginx nginx(home, nullptr);
    ASSERT_TRUE(nginx.running());
    WriteBytes(nginx.root() / "pkg.zip", p.bytes);
    if (!c.map.empty()) WriteBytes(nginx.root() / "pkg.zip.blockmap", c.map);
    TempDir dir;
    FetchResult r =
        RunFetch(home, dir.path(), nginx.url("/pkg.zip"), Md5Of(p.bytes), WithBase(p.base));
    EXPECT_EQ(r.lastLine, "result: 1 ok") << c.what << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == p.bytes) << c.what;
    EXPECT_EQ(Kept(dir.path()), std::vector<std::string>{"update.zip"}) << c.what;
    EXPECT_NE(r.log.find(c.why), std::string::npos) << c.what << r.log;
    EXPECT_EQ(CountOf(r.log, "downloading the whole package"), 1u) << c.what << r.log;
    EXPECT_NE(r.log.find("full download: fetched"), std::string::npos) << c.what << r.log;
    // The full download's own probe and four open ranges came after the map, once.
    EXPECT_EQ(CountOf(nginx.accessLog(), "/pkg.zip [bytes=0-]"), 2u) << nginx.accessLog();
    size_t open = 0;
    for (const std::string& l : LogLines(nginx.accessLog()))
      open += l.rfind("/pkg.zip [bytes=", 0) == 0 && l.find("-] [-] 206") != std::string::npos;
    EXPECT_EQ(open, 5u) << nginx.accessLog();
  }
}

// Sums the "fetched" counts of a delta's resume record.
uint64_t RecordedBytes(const fs::path& dir) {
  tamu::ResumeRecord r;
  if (!tamu::ReadResumeRecord((dir / tamu::kResumeRecordName).string(), &r)) return 0;
  uint64_t n = 0;
  for (uint64_t f : r.fetched) n += f;
  return n;
}

// A delta with much to fetch (about 3.6 MB in ranges of a few hundred KiB), from an nginx that
// sends 128 KiB/s per request (after the first second's worth, which goes at once) so that half
// way can be caught.
struct SlowDelta {
  TempDir home, work, dir;
  Packages p = MakePackages(work.path(), 16, 50, 0, 3, 300 * 1024, 600 * 1024);
  Nginx nginx{home, nullptr, "limit_rate 128k;"};
  SlowDelta() {
    WriteBytes(nginx.root() / "pkg.zip", p.bytes);
    WriteBytes(nginx.root() / "pkg.zip.blockmap", MapOf(p.package));
  }
  // The access log's line count once nginx has logged every request of a run that ended (it
  // notices a closed throttled connection only at its next write).
  size_t SettledLines() {
    size_t n = LogLines(nginx.accessLog()).size();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(250ms);
      const size_t now = LogLines(nginx.accessLog()).size();
      if (now == n && i >= 2) break;
      n = now;
    }
    return n;
  }
  // The range bytes nginx sent from log line `from` on, and checks each asked with If-Range.
  uint64_t RangeBytes(size_t from) {
    uint64_t n = 0;
    for (const std::string& l : LogLines(nginx.accessLog(), from)) {
      if (l.rfind("/pkg.zip [bytes=0-0]", 0) == 0 || l.rfind("/pkg.zip ", 0) != 0) continue;
      EXPECT_NE(l.find("] [\\x22"), std::string::npos) << "no If-Range: " << l;
      n += BodyBytes({l});
    }
    return n;
  }
};

TEST(Delta, StoppedHalfWayContinuesAtTheNextRun) {
  SlowDelta d;
  ASSERT_TRUE(d.nginx.running());
  tamu::CHttpDownload http(d.dir.str());
  http.proxies().SetDisabled(true);
  tamu::DownloadInfo info;
  info.md5 = Md5Of(d.p.bytes);
  tamu::FetchHooks hooks;
  hooks.basePath = d.p.base.string();
  tamu::Url url;
  std::string err;
  ASSERT_TRUE(tamu::ParseUrl(d.nginx.url("/pkg.zip"), &url, &err)) << err;
  int32_t result = 0;
  std::thread run([&] { result = tamu::FetchPackage(http, url, info, hooks); });
  // The progress counts the bytes to fetch, not the package.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const uint64_t total = info.totalSize;
        return total > 0 && total < d.p.bytes.size() && info.downloadedSize >= total / 3;
      },
      60s, 20ms));
  const uint64_t toFetch = info.totalSize;
  http.RequestStop();
  run.join();
  EXPECT_EQ(result, tamu::kDownloadStopped);
  EXPECT_FALSE(fs::exists(d.dir.path() / "update.zip"));
  const uint64_t have = RecordedBytes(d.dir.path());
  EXPECT_GE(have, toFetch / 3);
  const size_t firstRun = d.SettledLines();

  info.downloadedSize = 0;
  EXPECT_EQ(tamu::FetchPackage(http, url, info, hooks), tamu::kDownloadOk);
  EXPECT_TRUE(http.resumed());
  EXPECT_EQ(info.downloadedSize.load(), toFetch);  // what was on disk and what came now, once
  EXPECT_TRUE(ReadFile(d.dir.path() / "update.zip") == d.p.bytes);
  EXPECT_EQ(d.RangeBytes(firstRun), toFetch - have);
}

TEST(Delta, KilledDeltaLeavesNoPackageAndTheNextRunContinues) {
  SlowDelta d;
  ASSERT_TRUE(d.nginx.running());
  testsupport::Child fetch;
  testsupport::ChildOptions o;
  o.env = testsupport::ProgramEnv(d.home.path());
  o.stderr_path = (d.home.path() / "killed.log").string();
  ASSERT_TRUE(fetch.Start({UPDATE_FETCH, "--dir", d.dir.str(), "--no-proxy", "--base",
                           d.p.base.string(), d.nginx.url("/pkg.zip"), Md5Of(d.p.bytes)},
                          o));
  // The record vouches for what is on the disk about once a second while the ranges come.
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return RecordedBytes(d.dir.path()) > 0; }, 60s, 20ms));
  fetch.Signal(SIGKILL);
  EXPECT_EQ(fetch.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(d.dir.path() / "update.zip"));
  const uint64_t have = RecordedBytes(d.dir.path());
  const size_t firstRun = d.SettledLines();

  FetchResult r = RunFetch(d.home, d.dir.path(), d.nginx.url("/pkg.zip"), Md5Of(d.p.bytes),
                           WithBase(d.p.base));
  ASSERT_EQ(r.lastLine, "result: 1 ok") << r.log;
  EXPECT_TRUE(ReadFile(d.dir.path() / "update.zip") == d.p.bytes);
  EXPECT_NE(r.log.find("resuming the delta"), std::string::npos) << r.log;
  // Only what the record did not vouch for came again.
  const std::string first = ReadFile(d.home.path() / "killed.log");
  const size_t at = first.find(" bytes from the base, fetching ");
  ASSERT_NE(at, std::string::npos) << first;
  const uint64_t toFetch = std::stoull(first.substr(at + 31));
  EXPECT_EQ(d.RangeBytes(firstRun), toFetch - have);
  EXPECT_GT(have, 0u);
}

}  // namespace

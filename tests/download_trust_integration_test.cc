// Trusting an update, against real peers: HTTPS from nginx with certificates of a CA the test
// makes with `openssl`, signed packages, downloads that continue after a kill or a drop, and TLS
// faults from our fault server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"
#include "download_helpers.h"
#include "updater/download/fetch_package.h"
#include "updater/download/http_download.h"
#include "updater/download/md5.h"
#include "updater/download/resume_record.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace dltest;
using testsupport::ReadFile;

// ---- HTTPS -------------------------------------------------------------------------------

TEST(Https, FourRangesOverTlsTrustedThroughTheStoreOrCaFile) {
  TempDir home;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  Nginx nginx(home, &cert);
  ASSERT_TRUE(nginx.running());
  const std::string package = RandomBytes(3 * 1024 * 1024 + 3, 1);
  WriteBytes(nginx.root() / "pkg.zip", package);
  const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/pkg.zip";

  const FetchArgs ways[] = {
      {{}, {{"SSL_CERT_FILE", pki.ca().string()}}},
      {{"--ca", pki.ca().string()}, {}},
  };
  for (const FetchArgs& how : ways) {
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), url, Md5Of(package), how);
    EXPECT_EQ(r.lastLine, "result: 1 ok") << r.output << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == package);
    EXPECT_EQ(Kept(dir.path()), std::vector<std::string>{"update.zip"});
  }
  // Probe and four ranges, twice.
  std::vector<std::string> lines = LogLines(nginx.accessLog());
  EXPECT_EQ(lines.size(), 10u);
  const uint64_t s = package.size() / 4;
  for (uint64_t start : {uint64_t{0}, s, 2 * s, 3 * s}) {
    std::string range = "[bytes=" + std::to_string(start) + "-]";
    EXPECT_NE(nginx.accessLog().find(range), std::string::npos) << range;
  }
}

TEST(Https, RefusedCertificatesAreNamedAndLeaveNothing) {
  TempDir home;
  Pki pki, stranger;
  struct Case {
    const char* what;
    Pki::Cert cert;
    const char* reason;
  } cases[] = {
      {"another host name", pki.Server("other", "DNS:other.example"), "hostname mismatch"},
      {"expired", pki.Server("expired", "DNS:localhost", -1), "certificate has expired"},
      {"unknown CA", stranger.Server("unknown", "DNS:localhost"),
       "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    Nginx nginx(home, &c.cert);
    ASSERT_TRUE(nginx.running());
    WriteBytes(nginx.root() / "pkg.zip", "package");
    TempDir dir;
    FetchResult r =
        RunFetch(home, dir.path(), "https://localhost:" + std::to_string(nginx.port()) + "/pkg.zip",
                 Md5Of("package"), {{}, {{"SSL_CERT_FILE", pki.ca().string()}}});
    EXPECT_EQ(r.lastLine, "result: -1 get update file length is zero") << c.what;
    EXPECT_EQ(r.exitCode, 1);
    // OpenSSL's reason, in the log and on standard output.
    EXPECT_NE(r.log.find(c.reason), std::string::npos) << c.what << ":\n" << r.log;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.what << ":\n" << r.output;
    EXPECT_TRUE(Kept(dir.path()).empty()) << c.what;
    // Refused in the handshake: nginx never saw a request.
    EXPECT_EQ(nginx.accessLog(), "") << c.what;
  }
}

TEST(Https, RedirectToHttpRefusedRedirectToHttpsFollowed) {
  TempDir home;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  testsupport::FaultServer plain(FAULT_SERVER, "ok", 1000, testsupport::ProgramEnv(home.path()));
  Nginx nginx(home, &cert, "location = /down { return 302 http://" + plain.host() + "/file; }");
  ASSERT_TRUE(nginx.running());
  const std::string package = RandomBytes(100000, 2);
  WriteBytes(nginx.root() / "pkg.zip", package);
  const std::string tlsHost = "localhost:" + std::to_string(nginx.port());
  const FetchArgs trust{{"--ca", pki.ca().string()}, {}};

  TempDir down;
  FetchResult r = RunFetch(home, down.path(), "https://" + tlsHost + "/down", "x", trust);
  EXPECT_EQ(r.lastLine, "result: -1 get update file length is zero");
  EXPECT_NE(r.log.find("https:// to http:// refused"), std::string::npos) << r.log;
  EXPECT_EQ(plain.request_count(), 0);
  EXPECT_TRUE(Kept(down.path()).empty());

  testsupport::FaultServer redirect(FAULT_SERVER, "redirect-to", 1000,
                                    testsupport::ProgramEnv(home.path()));
  TempDir up;
  r = RunFetch(home, up.path(), redirect.url("/to/https%3A//" + tlsHost + "/pkg.zip"),
               Md5Of(package), trust);
  EXPECT_EQ(r.lastLine, "result: 1 ok") << r.output << r.log;
  EXPECT_TRUE(ReadFile(up.path() / "update.zip") == package);
}

// ---- Signatures ---------------------------------------------------------------------------

TEST(Signatures, OnlyAPackageWithItsGoodSignatureIsKept) {
  TempDir home;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  Nginx nginx(home, &cert);
  ASSERT_TRUE(nginx.running());
  VendorKey vendor;
  const fs::path pub = vendor.pub();

  const fs::path root = nginx.root();
  const std::string good = RandomBytes(300000, 3), changed = good.substr(0, 299999) + "!";
  WriteBytes(root / "good.zip", good);
  vendor.Sign(root / "good.zip");
  ASSERT_EQ(fs::file_size(root / "good.zip.sig"), 64u);
  // Someone swaps the package and updates the digest the client is given; the old signature
  // stays beside it.
  WriteBytes(root / "changed.zip", changed);
  fs::copy_file(root / "good.zip.sig", root / "changed.zip.sig");
  WriteBytes(root / "nosig.zip", good);
  WriteBytes(root / "short.zip", good);
  WriteBytes(root / "short.zip.sig", ReadFile(root / "good.zip.sig").substr(0, 63));
  WriteBytes(root / "huge.zip", good);
  WriteBytes(root / "huge.zip.sig", std::string(4 * 1024 * 1024, 's'));

  struct Case {
    const char* path;
    std::string md5;
    bool withKey;
    const char* result;
    const char* reason;
  } cases[] = {
      {"/good.zip", Md5Of(good), true, "result: 1 ok", "package signature verified"},
      // A URL with a query of its own: the signature is good.zip.sig?v=7, not good.zip?v=7.sig
      // (which a static server answers with the package).
      {"/good.zip?v=7", Md5Of(good), true, "result: 1 ok", "package signature verified"},
      {"/changed.zip", Md5Of(changed), true, "result: -8", "does not match the package"},
      {"/nosig.zip", Md5Of(good), true, "result: -8", "status 404"},
      {"/short.zip", Md5Of(good), true, "result: -8", "63 bytes, not 64"},
      {"/huge.zip", Md5Of(good), true, "result: -8", "65 bytes, not 64"},
      // No key: as before, no signature asked for.
      {"/nosig.zip", Md5Of(good), false, "result: 1 ok", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FetchArgs args{{"--ca", pki.ca().string()}, {}};
    if (c.withKey) args.options.insert(args.options.end(), {"--key", pub.string()});
    FetchResult r =
        RunFetch(home, dir.path(), "https://localhost:" + std::to_string(nginx.port()) + c.path,
                 c.md5, args);
    EXPECT_EQ(r.lastLine.rfind(c.result, 0), 0u) << c.path << ": " << r.lastLine << "\n" << r.log;
    EXPECT_NE(r.log.find(c.reason), std::string::npos) << c.path << ":\n" << r.log;
    bool ok = std::string(c.result) == "result: 1 ok";
    EXPECT_EQ(Kept(dir.path()),
              ok ? std::vector<std::string>{"update.zip"} : std::vector<std::string>{})
        << c.path;
  }
  // The huge signature was not read whole.
  for (const std::string& l : LogLines(nginx.accessLog())) {
    if (l.rfind("/huge.zip.sig", 0) != 0) continue;
    EXPECT_LT(BodyBytes({l}), 4u * 1024 * 1024) << l;
  }
}

// Only a package that passed every check is ever named update.zip: while its signature is on
// its way it is not, and an updater killed then leaves no package that anything would install.
TEST(Signatures, NoPackageIsNamedBeforeItsSignatureIsChecked) {
  TempDir home, dir, files;
  VendorKey vendor;
  const uint64_t size = 200000;
  WriteBytes(files.path() / "f", FaultBody(size));
  testsupport::FaultServer server(FAULT_SERVER, "slow-sig", size,
                                  testsupport::ProgramEnv(home.path()),
                                  {"--sig", vendor.Sign(files.path() / "f").string()});
  testsupport::Child fetch;
  testsupport::ChildOptions o;
  o.env = testsupport::ProgramEnv(home.path());
  ASSERT_TRUE(fetch.Start({UPDATE_FETCH, "--dir", dir.str(), "--key", vendor.pub().string(),
                           server.url("/f"), Md5Of(FaultBody(size))},
                          o));
  auto asked = [&] {
    for (const std::string& r : server.requests())
      if (r.rfind("/f.sig ", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(testsupport::WaitUntil(asked, 30s, 20ms));
  EXPECT_FALSE(fs::exists(dir.path() / "update.zip"));
  fetch.Signal(SIGKILL);
  EXPECT_EQ(fetch.Wait(), 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(dir.path() / "update.zip"));
}

// After the last byte a download either finishes as a success or, when it was really stopped,
// leaves nothing named update.zip. The watchdog's stall decision taken just as the last section
// completed (a hook holds the sections' end past a short stall limit) once left the stop flag
// set for the signature fetch, which then refused a good package with "stopped".
TEST(Signatures, AfterTheLastByteOnlyARealStopCounts) {
  TempDir home;
  Nginx nginx(home, nullptr, "location = /slow.zip.sig { limit_rate 1; }");
  ASSERT_TRUE(nginx.running());
  VendorKey vendor;
  const std::string package = RandomBytes(200000, 9);
  WriteBytes(nginx.root() / "p.zip", package);
  WriteBytes(nginx.root() / "slow.zip", package);
  vendor.Sign(nginx.root() / "p.zip");
  vendor.Sign(nginx.root() / "slow.zip");
  struct Case {
    const char* what;
    const char* path;
    bool userStop;  // the user stops once the check has begun; else the watchdog fires
    int32_t result;
  } cases[] = {
      {"the watchdog decides as the last chunk lands", "/p.zip", false, tamu::kDownloadOk},
      {"the user stops while the signature comes", "/slow.zip", true, tamu::kDownloadStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    tamu::CHttpDownload http(dir.str());
    tamu::EngineTimings quick;
    quick.stallMs = 300;
    http.SetTimings(quick);
    tamu::DownloadInfo info;
    info.md5 = Md5Of(package);
    tamu::FetchHooks hooks;
    hooks.updateKey = ReadFile(vendor.pub());
    std::thread stopper;
    if (c.userStop) {
      hooks.checking = [&] {
        stopper = std::thread([&] {
          std::this_thread::sleep_for(500ms);
          http.RequestStop();
        });
      };
    } else {
      http.SetTestHooks({[] { std::this_thread::sleep_for(1500ms); }});
    }
    tamu::Url url;
    std::string err;
    ASSERT_TRUE(tamu::ParseUrl(nginx.url(c.path), &url, &err)) << err;
    EXPECT_EQ(tamu::FetchPackage(http, url, info, hooks), c.result);
    if (stopper.joinable()) stopper.join();
    if (c.result == tamu::kDownloadOk) {
      EXPECT_TRUE(http.stalled()) << "the watchdog did not fire";
      EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == package);
    } else {
      EXPECT_TRUE(Kept(dir.path()).empty());
      EXPECT_FALSE(http.stopRequested());
    }
  }
}

// ---- Resume -------------------------------------------------------------------------------

// The fault server's "drop-half" drops the first four ranges at half their section; the sections
// and the record stay, and the next run asks for the rest only.
TEST(Resume, DroppedDownloadContinuesOrStartsOverCleanly) {
  const uint64_t size = 400000, sect = size / 4, half = size / 8;
  const std::string body = FaultBody(size);
  struct Case {
    const char* what;
    const char* scenario;
    std::function<void(const fs::path&)> damage;
    bool resumedRanges;  // the second run's first ranges ask from the middle of each section
    bool freshRanges;    // ... and ranges from the start of each section follow (or come alone)
  } cases[] = {
      {"as left", "drop-half", nullptr, true, false},
      {"a damaged byte in a section: check fails, once more from zero", "drop-half",
       [](const fs::path& d) {
         std::fstream f(d / "update.td1", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('\x01');
       },
       true, true},
      {"a section longer than its range", "drop-half",
       [&](const fs::path& d) {
         std::ofstream(d / "update.td2", std::ios::binary | std::ios::app)
             << std::string(sect, 'x');
       },
       false, true},
      {"a link in a section's place", "drop-half",
       [](const fs::path& d) {
         std::ofstream(d / "victim") << "untouched";
         fs::remove(d / "update.td3");
         fs::create_symlink(d / "victim", d / "update.td3");
       },
       false, true},
      {"a record of another package", "drop-half",
       [](const fs::path& d) {
         tamu::ResumeRecord r;
         ASSERT_TRUE(tamu::ReadResumeRecord((d / "update.resume").string(), &r));
         r.md5 = std::string(32, 'a');
         std::string err;
         ASSERT_TRUE(tamu::WriteResumeRecord((d / "update.resume").string(), r, &err));
       },
       false, true},
      {"the file changed on the server: 200 to If-Range", "drop-half-then-200", nullptr, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home, dir;
    testsupport::FaultServer server(FAULT_SERVER, c.scenario, size,
                                    testsupport::ProgramEnv(home.path()));
    FetchResult r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(body));
    EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough");
    EXPECT_EQ(Kept(dir.path()), (std::vector<std::string>{"update.td0", "update.td1", "update.td2",
                                                          "update.td3", "update.resume"}));
    EXPECT_EQ(BytesInSections(dir.path()), 4 * half);
    if (c.damage) c.damage(dir.path());
    const size_t before = server.requests().size();

    r = RunFetch(home, dir.path(), server.url("/f"), Md5Of(body));
    EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == body);
    EXPECT_EQ(Kept(dir.path()), std::vector<std::string>{"update.zip"});
    // Nothing was written through the link.
    if (fs::exists(dir.path() / "victim")) {
      EXPECT_EQ(ReadFile(dir.path() / "victim"), "untouched");
    }
    std::vector<std::string> req = server.requests();
    req.erase(req.begin(), req.begin() + static_cast<long>(before));
    int resumed = 0, fresh = 0;
    for (const std::string& q : req) {
      uint64_t start = std::stoull(q.substr(q.find(' ') + 1));
      if (start % sect == half) ++resumed;
      if (start % sect == 0 && start > 0) ++fresh;  // start 0 is also the probe
    }
    EXPECT_EQ(resumed, c.resumedRanges ? 4 : 0);
    EXPECT_EQ(fresh > 0, c.freshRanges) << fresh;
  }
}

// A link that drops every connection after some bytes: each run adds to what is on disk (a
// failed connection is no reason to start over), and a run on a good link then fetches only
// what is missing.
TEST(Resume, FlakyRunsAddUpAndAGoodRunFinishes) {
  const uint64_t size = 400000, sect = size / 4, cut = 20000;
  TempDir home, dir, files;
  const fs::path heal = files.path() / "healed";
  testsupport::FaultServer server(FAULT_SERVER, "drop-every", size,
                                  testsupport::ProgramEnv(home.path()),
                                  {"--cut", std::to_string(cut), "--heal", heal.string()});
  const std::string md5 = Md5Of(FaultBody(size));
  for (uint64_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    FetchResult r = RunFetch(home, dir.path(), server.url("/f"), md5);
    EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough") << r.log;
    EXPECT_EQ(BytesInSections(dir.path()), 4 * run * cut);
  }
  std::ofstream(heal) << "good now";
  const size_t before = server.requests().size();
  FetchResult r = RunFetch(home, dir.path(), server.url("/f"), md5);
  EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
  EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == FaultBody(size));
  std::vector<std::string> req = server.requests();
  req.erase(req.begin(), req.begin() + static_cast<long>(before));
  std::vector<std::string> want = {"/f 0"};  // the probe, then the rest of each section
  for (uint64_t i = 0; i < 4; ++i) want.push_back("/f " + std::to_string(i * sect + 3 * cut));
  std::sort(req.begin(), req.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(req, want);
}

// A download killed half way asks nginx only for what is missing: counted with nginx's own
// $body_bytes_sent. nginx sends at 256 KiB/s per connection so that half way can be caught.
TEST(Resume, KilledFetchGetsOnlyTheMissingBytesFromNginx) {
  TempDir home, dir;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  Nginx nginx(home, &cert, "limit_rate 256k;");
  ASSERT_TRUE(nginx.running());
  const std::string package = RandomBytes(4 * 1024 * 1024 + 5, 4);
  WriteBytes(nginx.root() / "pkg.zip", package);
  const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/pkg.zip";

  testsupport::Child fetch;
  testsupport::ChildOptions o;
  o.env = testsupport::ProgramEnv(home.path());
  ASSERT_TRUE(fetch.Start(
      {UPDATE_FETCH, "--dir", dir.str(), "--ca", pki.ca().string(), url, Md5Of(package)}, o));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return BytesInSections(dir.path()) >= package.size() / 2; }, 60s, 20ms));
  fetch.Signal(SIGKILL);
  EXPECT_EQ(fetch.Wait(), 128 + SIGKILL);
  const uint64_t have = BytesInSections(dir.path());
  ASSERT_LT(have, package.size());
  ASSERT_TRUE(fs::exists(dir.path() / "update.resume"));
  // nginx logs a request when it notices the closed connection, which for a throttled one can
  // be a moment later: the first run's five lines (probe, four ranges) are all there first.
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return LogLines(nginx.accessLog()).size() >= 5; }, 10s, 20ms));
  const size_t firstRun = LogLines(nginx.accessLog()).size();

  FetchResult r =
      RunFetch(home, dir.path(), url, Md5Of(package), {{"--ca", pki.ca().string()}, {}});
  EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
  EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == package);
  std::vector<std::string> second = LogLines(nginx.accessLog(), firstRun);
  // The probe and the ranges still missing, each a closed range asked with If-Range.
  uint64_t ranges = 0;
  for (const std::string& l : second) {
    if (l.find("[bytes=0-]") != std::string::npos) continue;  // the probe
    // nginx writes the quotes of the ETag as \x22.
    EXPECT_NE(l.find("] [\\x22"), std::string::npos) << "no If-Range: " << l;
    EXPECT_NE(l.find(" 206 "), std::string::npos) << l;
    ranges += BodyBytes({l});
  }
  const uint64_t missing = package.size() - have;
  EXPECT_EQ(ranges, missing);
  // The probe closes after its header; what nginx had sent by then is at most a second's worth.
  const uint64_t sent = BodyBytes(second);
  EXPECT_LE(sent, missing + 256 * 1024 + 64 * 1024);
  std::printf(
      "on disk after the kill: %llu of %zu; nginx sent %llu in the second run "
      "(ranges %llu)\n",
      static_cast<unsigned long long>(have), package.size(), static_cast<unsigned long long>(sent),
      static_cast<unsigned long long>(ranges));
}

// The user's stop in the middle (what the window's stop button does) keeps the sections; the next
// run continues them and shows what is on disk as done.
TEST(Resume, StoppedDownloadContinues) {
  TempDir home, dir;
  Nginx nginx(home, nullptr, "limit_rate 256k;");
  ASSERT_TRUE(nginx.running());
  const std::string package = RandomBytes(2 * 1024 * 1024 + 1, 5);
  WriteBytes(nginx.root() / "p.bin", package);

  tamu::CHttpDownload http(dir.str());
  tamu::DownloadInfo info;
  info.md5 = Md5Of(package);
  int32_t result = 0;
  tamu::Url url;
  std::string err;
  ASSERT_TRUE(tamu::ParseUrl(nginx.url("/p.bin"), &url, &err)) << err;
  std::thread run([&] { result = http.GetHttpFile(url, info); });
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return BytesInSections(dir.path()) >= package.size() / 3; }, 60s, 20ms));
  http.RequestStop();
  run.join();
  EXPECT_EQ(result, tamu::kDownloadStopped);
  const uint64_t have = BytesInSections(dir.path());
  EXPECT_TRUE(fs::exists(dir.path() / "update.resume"));

  info.downloadedSize = 0;
  EXPECT_EQ(http.GetHttpFile(url, info), tamu::kDownloadOk);
  EXPECT_TRUE(http.resumed());
  // Counted once: what was on disk and what came now.
  EXPECT_EQ(info.downloadedSize.load(), package.size());
  EXPECT_EQ(http.CheckDownloadFile(info), tamu::kDownloadOk);
  EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == package);
  EXPECT_GT(have, 0u);
}

// A package replaced on the server between two runs: the second run starts over and ends with
// the check of what it got.
TEST(Resume, PackageChangedOnTheServerStartsOver) {
  TempDir home;
  Nginx nginx(home, nullptr, "limit_rate 256k;");
  ASSERT_TRUE(nginx.running());
  const std::string oldPackage = RandomBytes(1024 * 1024 + 7, 6);
  const std::string newPackage = RandomBytes(1024 * 1024 + 7, 7);
  struct Case {
    const char* what;
    std::string md5;  // given to the second run
    const char* result;
  } cases[] = {
      {"the client knows the new digest", Md5Of(newPackage), "result: 1 ok"},
      {"the client still has the old digest", Md5Of(oldPackage), "result: -5 get zip md5 wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(nginx.root() / "p.zip", oldPackage);
    testsupport::Child fetch;
    testsupport::ChildOptions o;
    o.env = testsupport::ProgramEnv(home.path());
    ASSERT_TRUE(
        fetch.Start({UPDATE_FETCH, "--dir", dir.str(), nginx.url("/p.zip"), Md5Of(oldPackage)}, o));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return BytesInSections(dir.path()) >= oldPackage.size() / 3; }, 60s, 20ms));
    fetch.Signal(SIGKILL);
    fetch.Wait();
    // Another file, another modification time: nginx's ETag changes with it.
    WriteBytes(nginx.root() / "p.zip", newPackage);
    fs::last_write_time(nginx.root() / "p.zip",
                        fs::last_write_time(nginx.root() / "p.zip") + std::chrono::hours(1));

    FetchResult r = RunFetch(home, dir.path(), nginx.url("/p.zip"), c.md5);
    EXPECT_EQ(r.lastLine, c.result) << r.log;
    EXPECT_EQ(r.log.find("resuming"), std::string::npos) << r.log;
    if (std::string(c.result) == "result: 1 ok") {
      EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == newPackage);
    } else {
      EXPECT_TRUE(Kept(dir.path()).empty());
    }
  }
}

// ---- TLS faults ---------------------------------------------------------------------------

TEST(TlsFaults, StallCloseMidRecordAndHugeChainFailCleanly) {
  TempDir home, files;
  Pki pki;
  Pki::Cert cert = pki.Server("fault", "IP:127.0.0.1");
  // A chain far beyond what a client takes in (OpenSSL's limit is 100 KiB): the leaf, then the
  // CA certificate 400 times.
  const fs::path huge = files.path() / "huge-chain.pem";
  {
    std::string ca = ReadFile(pki.ca());
    std::ofstream out(huge);
    out << ReadFile(cert.cert);
    for (int i = 0; i < 400; ++i) out << ca;
  }
  VendorKey vendor;
  struct Case {
    const char* scenario;
    fs::path chain;
    uint64_t size;
    const char* result;
    const char* says;
    bool signedPackage = false;  // the package's signature is fetched and checked too
  } cases[] = {
      {"handshake-stall", cert.cert, 100000, "result: -4 download file size is not enough",
       "download stalled"},
      {"close-mid-record", cert.cert, 100000, "result: -4 download file size is not enough",
       "TLS stream truncated"},
      {"ok", huge, 100000, "result: -1 get update file length is zero", "excessive message size"},
      // Not a fault: a whole answer whose clean end is read in the same go as its last bytes.
      {"close-notify-behind", cert.cert, 300, "result: 1 ok", "zip total size: 300"},
      // Not a fault either: a body whose declared length arrived whole, then the connection
      // closed without close_notify (sections and signature alike).
      {"no-close-notify", cert.cert, 100000, "result: 1 ok", "package signature verified", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    std::vector<std::string> serverArgs = {"--tls", c.chain.string(), cert.key.string()};
    FetchArgs args{{"--ca", pki.ca().string()}, {}};
    if (c.signedPackage) {
      WriteBytes(files.path() / "package", FaultBody(c.size));
      serverArgs.insert(serverArgs.end(),
                        {"--sig", vendor.Sign(files.path() / "package").string()});
      args.options.insert(args.options.end(), {"--key", vendor.pub().string()});
    }
    testsupport::FaultServer server(FAULT_SERVER, c.scenario, c.size,
                                    testsupport::ProgramEnv(home.path()), serverArgs);
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), "https://" + server.host() + "/f",
                             Md5Of(FaultBody(c.size)), args);
    EXPECT_EQ(r.lastLine, c.result) << r.output << r.log;
    EXPECT_NE(r.log.find(c.says), std::string::npos) << r.log;
    bool ok = std::string(c.result) == "result: 1 ok";
    EXPECT_EQ(fs::exists(dir.path() / "update.zip"), ok);
  }
}

}  // namespace

// Trusting an update, against real peers: HTTPS from nginx with certificates of a CA the test
// makes with `openssl`, signed packages, downloads that continue after a kill or a drop, and TLS
// faults from our fault server.
#include <gtest/gtest.h>
#include <signal.h>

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
#include "updater/download/http_download.h"
#include "updater/download/md5.h"
#include "updater/download/resume_record.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using testsupport::ReadFile;
using TempDir = testsupport::TempTree;

std::string Md5Of(const std::string& data) {
  tamu::MD5_CTX ctx;
  ctx.Update(data.data(), data.size());
  return ctx.FinalHex();
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void WriteBytes(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// What the fault server sends for a file of `size` bytes.
std::string FaultBody(uint64_t size) {
  std::string b;
  b.reserve(size);
  for (uint64_t i = 0; i < size; ++i) b += static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

// Runs a program to its end; its standard output, or "" with a failure when it did not exit 0.
std::string RunTool(const std::vector<std::string>& argv) {
  testsupport::Child c;
  testsupport::ChildOptions o;
  o.pipe_stdout = true;
  if (!c.Start(argv, o)) return "";
  std::string out = c.ReadAll();
  int code = c.Wait(60s);
  EXPECT_EQ(code, 0) << argv[0] << " " << argv[1];
  return out;
}

// A certificate authority of the test's own, and server certificates it signs.
class Pki {
 public:
  Pki() {
    ca_ = dir_.path() / "ca.pem";
    caKey_ = dir_.path() / "ca.key";
    RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=qoru test CA",
             "-keyout", caKey_.string(), "-out", ca_.string()});
  }
  const fs::path& ca() const { return ca_; }

  struct Cert {
    fs::path cert, key;
  };
  // A server certificate for `san` ("DNS:localhost,IP:127.0.0.1"), valid for `days` from now
  // (-1: it expired before it began).
  Cert Server(const std::string& name, const std::string& san, int days = 2) {
    Cert c{dir_.path() / (name + ".pem"), dir_.path() / (name + ".key")};
    fs::path csr = dir_.path() / (name + ".csr"), ext = dir_.path() / (name + ".ext");
    std::ofstream(ext) << "subjectAltName=" << san << "\n";
    RunTool({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-subj", "/CN=" + name, "-keyout", c.key.string(), "-out", csr.string()});
    RunTool({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_.string(), "-CAkey",
             caKey_.string(), "-CAcreateserial", "-days", std::to_string(days), "-extfile",
             ext.string(), "-out", c.cert.string()});
    return c;
  }

 private:
  TempDir dir_{"qoru-pki"};
  fs::path ca_, caKey_;
};

// nginx over TLS (or plain), access log "URI [RANGE] [IF-RANGE] STATUS BODY_BYTES".
struct NginxPrefix {
  TempDir prefix{"qoru-tls-nginx"};
};
class Nginx : private NginxPrefix, public testsupport::Nginx {
 public:
  Nginx(const TempDir& home, const Pki::Cert* cert, const std::string& extra = "")
      : testsupport::Nginx(prefix.path(), Options(cert, extra),
                           testsupport::ProgramEnv(home.path())) {}

 private:
  static testsupport::NginxOptions Options(const Pki::Cert* cert, const std::string& extra) {
    testsupport::NginxOptions o;
    o.access_log_format = "'$request_uri [$http_range] [$http_if_range] $status $body_bytes_sent'";
    o.server_extra = extra;
    if (cert) {
      o.tls_cert = cert->cert.string();
      o.tls_key = cert->key.string();
    }
    return o;
  }
};

struct FetchResult {
  int exitCode = -1;
  std::string lastLine;
  std::string output;  // standard output
  std::string log;     // standard error: the engine's log lines
};

struct FetchArgs {
  std::vector<std::string> options;  // --ca, --key
  std::map<std::string, std::string> env;
};

FetchResult RunFetch(const TempDir& home, const fs::path& dir, const std::string& url,
                     const std::string& md5, const FetchArgs& args = {}) {
  testsupport::ChildOptions o;
  o.env = testsupport::ProgramEnv(home.path());
  for (const auto& [k, v] : args.env) o.env[k] = v;
  o.pipe_stdout = true;
  o.stderr_path = (home.path() / "fetch-stderr.log").string();
  std::vector<std::string> argv = {UPDATE_FETCH, "--dir", dir.string()};
  argv.insert(argv.end(), args.options.begin(), args.options.end());
  argv.push_back(url);
  argv.push_back(md5);
  testsupport::Child c;
  FetchResult r;
  if (!c.Start(argv, o)) return r;
  r.output = c.ReadAll();
  std::istringstream out(r.output);
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) r.lastLine = line;
  r.exitCode = c.Wait(std::chrono::seconds(300));
  r.log = ReadFile(o.stderr_path);
  return r;
}

// Files a download keeps in its folder.
std::vector<std::string> Kept(const fs::path& dir) {
  std::vector<std::string> names;
  for (const char* n : {"update.td", "update.td0", "update.td1", "update.td2", "update.td3",
                        "update.resume", "update.zip"})
    if (fs::exists(dir / n)) names.push_back(n);
  return names;
}

uint64_t BytesInSections(const fs::path& dir) {
  uint64_t n = 0;
  for (int i = 0; i < 4; ++i)
    n += tamu::GetSectFileSize((dir / ("update.td" + std::to_string(i))).string());
  return n;
}

// The access log's lines from line `from` on.
std::vector<std::string> LogLines(const std::string& log, size_t from = 0) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (from >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
}

uint64_t BodyBytes(const std::vector<std::string>& lines) {
  uint64_t n = 0;
  for (const std::string& l : lines) n += std::stoull(l.substr(l.rfind(' ') + 1));
  return n;
}

std::string CaEnv(const Pki& pki) { return pki.ca().string(); }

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
      {{}, {{"SSL_CERT_FILE", CaEnv(pki)}}},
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
                 Md5Of("package"), {{}, {{"SSL_CERT_FILE", CaEnv(pki)}}});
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
  TempDir home, keys;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  Nginx nginx(home, &cert);
  ASSERT_TRUE(nginx.running());
  const std::string sign = std::string(QORU_SOURCE_DIR) + "/scripts/sign-package";
  const fs::path key = keys.path() / "vendor.pem";
  std::string line = RunTool({sign, "--new-key", key.string()});
  EXPECT_EQ(line.rfind("<UpdatePublicKey>MCowBQYDK2VwAyEA", 0), 0u) << line;
  const fs::path pub = keys.path() / "vendor.pub.pem";

  const fs::path root = nginx.root();
  const std::string good = RandomBytes(300000, 3), changed = good.substr(0, 299999) + "!";
  WriteBytes(root / "good.zip", good);
  RunTool({sign, key.string(), (root / "good.zip").string()});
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
  std::string host = nginx.host(), path = "/p.bin";
  std::thread run([&] { result = http.GetHttpFile(host, path, info); });
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return BytesInSections(dir.path()) >= package.size() / 3; }, 60s, 20ms));
  tamu::CHttpDownload::stopRequested = true;
  http.StopDownload();
  run.join();
  EXPECT_EQ(result, tamu::kDownloadStopped);
  const uint64_t have = BytesInSections(dir.path());
  EXPECT_TRUE(fs::exists(dir.path() / "update.resume"));

  info.downloadedSize = 0;
  EXPECT_EQ(http.GetHttpFile(host, path, info), tamu::kDownloadOk);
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
  struct Case {
    const char* scenario;
    fs::path chain;
    uint64_t size;
    const char* result;
    const char* says;
  } cases[] = {
      {"handshake-stall", cert.cert, 100000, "result: -4 download file size is not enough",
       "download stalled"},
      {"close-mid-record", cert.cert, 100000, "result: -4 download file size is not enough",
       "TLS stream truncated"},
      {"ok", huge, 100000, "result: -1 get update file length is zero", "excessive message size"},
      // Not a fault: a whole answer whose clean end is read in the same go as its last bytes.
      {"close-notify-behind", cert.cert, 300, "result: 1 ok", "zip total size: 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    testsupport::FaultServer server(FAULT_SERVER, c.scenario, c.size,
                                    testsupport::ProgramEnv(home.path()),
                                    {"--tls", c.chain.string(), cert.key.string()});
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), "https://" + server.host() + "/f",
                             Md5Of(FaultBody(c.size)), {{"--ca", pki.ca().string()}, {}});
    EXPECT_EQ(r.lastLine, c.result) << r.output << r.log;
    EXPECT_NE(r.log.find(c.says), std::string::npos) << r.log;
    bool ok = std::string(c.result) == "result: 1 ok";
    EXPECT_EQ(fs::exists(dir.path() / "update.zip"), ok);
  }
}

}  // namespace

/*
 * Shared helpers for the download integration tests: MD5 digests and generated bodies, a throwaway
 * CA and server certificates made by running openssl, a vendor key made with the sign-package
 * script, an nginx whose access log records ranges, and update-fetch runs. Tools run as child
 * processes through RunTool, whose non-zero exits become test failures. The nginx log format and
 * LogLines/BodyBytes go together: each line ends in the body byte count that BodyBytes sums.
 */
#include "download_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "updater/download/http_download.h"
#include "updater/download/md5.h"

using namespace std::chrono_literals;

namespace dltest {

using testsupport::ReadFile;

std::string Md5Of(const std::string& data) {
  tamu::MD5_CTX ctx;
  ctx.Update(data.data(), data.size());
  return ctx.FinalHex();
}

// The same seed always gives the same bytes; each byte is the low 8 bits of one mt19937 draw.
std::string RandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void WriteBytes(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::string FaultBody(uint64_t size) {
  std::string b;
  b.reserve(size);
  // Worked example: byte 251 is (1757 + 1) & 0xff = 222.
  for (uint64_t i = 0; i < size; ++i) b += static_cast<char>((i * 7 + i / 251) & 0xff);
  return b;
}

// Returns "" if the program cannot start. All of stdout is read before waiting, so a child with a
// lot of output cannot block on a full pipe. argv needs at least two entries for the failure
// message.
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

Pki::Pki() {
  ca_ = dir_.path() / "ca.pem";
  caKey_ = dir_.path() / "ca.key";
  RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
           "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=qoru test CA",
           "-keyout", caKey_.string(), "-out", ca_.string()});
}

// The .ext file passes the subjectAltName to the signing step. -CAcreateserial lets the CA sign
// without a serial file made beforehand. The paths come back even if a tool failed.
Pki::Cert Pki::Server(const std::string& name, const std::string& san, int days) {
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

namespace {
const std::string kSignTool = std::string(QORU_SOURCE_DIR) + "/scripts/sign-package";

testsupport::NginxOptions LoggingOptions(const Pki::Cert* cert, const std::string& extra,
                                         bool ipv6) {
  testsupport::NginxOptions o;
  // BodyBytes reads the last field, so $body_bytes_sent must stay last.
  o.access_log_format = "'$request_uri [$http_range] [$http_if_range] $status $body_bytes_sent'";
  o.server_extra = extra;
  o.ipv6 = ipv6;
  if (cert) {
    o.tls_cert = cert->cert.string();
    o.tls_key = cert->key.string();
  }
  return o;
}
}  // namespace

VendorKey::VendorKey() {
  line_ = RunTool({kSignTool, "--new-key", key().string()});
  // Trailing newlines are stripped so configLine() can be placed into a config file as one line.
  EXPECT_EQ(line_.rfind("<UpdatePublicKey>MCowBQYDK2VwAyEA", 0), 0u) << line_;
  while (!line_.empty() && line_.back() == '\n') line_.pop_back();
}

fs::path VendorKey::Sign(const fs::path& file) const {
  RunTool({kSignTool, key().string(), file.string()});
  return file.string() + ".sig";
}

// NginxPrefix is listed as a base before testsupport::Nginx, so its temp prefix exists before the
// server is built with prefix.path().
Nginx::Nginx(const TempDir& home, const Pki::Cert* cert, const std::string& extra, bool ipv6)
    : testsupport::Nginx(prefix.path(), LoggingOptions(cert, extra, ipv6),
                         testsupport::ProgramEnv(home.path())) {}

FetchResult RunFetch(const TempDir& home, const fs::path& dir, const std::string& url,
                     const std::string& md5, const FetchArgs& args) {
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
  // lastLine is the last non-empty stdout line, where update-fetch prints its "result: ..." line.
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) r.lastLine = line;
  r.exitCode = c.Wait(std::chrono::seconds(300));
  // stderr is read only after the child has exited, so the log is complete.
  r.log = ReadFile(o.stderr_path);
  return r;
}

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

std::vector<std::string> LogLines(const std::string& log, size_t from) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (from >= lines.size()) return {};
  // A `from` at or past the line count gives an empty list rather than a bad iterator.
  return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
}

uint64_t BodyBytes(const std::vector<std::string>& lines) {
  uint64_t n = 0;
  // Example: "/pkg.zip [bytes=0-0] [-] 206 1" adds 1. A last field that is not a number makes
  // std::stoull throw.
  for (const std::string& l : lines) n += std::stoull(l.substr(l.rfind(' ') + 1));
  return n;
}

}  // namespace dltest

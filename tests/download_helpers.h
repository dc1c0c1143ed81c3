// What the download integration tests share: packages and digests, a CA of the test's own, a
// vendor's signing key, nginx with an access log that shows ranges, and update-fetch runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"

namespace dltest {

namespace fs = std::filesystem;
using TempDir = testsupport::TempTree;

std::string Md5Of(const std::string& data);
std::string RandomBytes(size_t n, unsigned seed);
void WriteBytes(const fs::path& p, const std::string& data);
// What the fault server sends for a file of `size` bytes.
std::string FaultBody(uint64_t size);
// Runs a program to its end; its standard output (a test failure when it did not exit 0).
std::string RunTool(const std::vector<std::string>& argv);

// A certificate authority of the test's own, and server certificates it signs.
class Pki {
 public:
  Pki();
  const fs::path& ca() const { return ca_; }

  struct Cert {
    fs::path cert, key;
  };
  // A server certificate for `san` ("DNS:localhost,IP:127.0.0.1"), valid for `days` from now
  // (-1: it expired before it began).
  Cert Server(const std::string& name, const std::string& san, int days = 2);

 private:
  TempDir dir_{"qoru-pki"};
  fs::path ca_, caKey_;
};

// A vendor's key pair made with scripts/sign-package, and signatures made with it.
class VendorKey {
 public:
  VendorKey();
  fs::path key() const { return dir_.path() / "vendor.pem"; }
  fs::path pub() const { return dir_.path() / "vendor.pub.pem"; }
  // The <UpdatePublicKey> line for ProductConfig.xml.
  const std::string& configLine() const { return line_; }
  // Writes FILE.sig beside `file` and returns its path.
  fs::path Sign(const fs::path& file) const;

 private:
  TempDir dir_{"qoru-keys"};
  std::string line_;
};

// nginx over TLS (or plain), access log "URI [RANGE] [IF-RANGE] STATUS BODY_BYTES".
struct NginxPrefix {
  TempDir prefix{"qoru-dl-nginx"};
};
class Nginx : private NginxPrefix, public testsupport::Nginx {
 public:
  Nginx(const TempDir& home, const Pki::Cert* cert, const std::string& extra = "",
        bool ipv6 = false);
};

struct FetchResult {
  int exitCode = -1;
  std::string lastLine;
  std::string output;  // standard output
  std::string log;     // standard error: the engine's log lines
};

struct FetchArgs {
  std::vector<std::string> options;  // --ca, --key, --no-proxy
  std::map<std::string, std::string> env;
};

// update-fetch --dir DIR [options] URL MD5, with the test's own home.
FetchResult RunFetch(const TempDir& home, const fs::path& dir, const std::string& url,
                     const std::string& md5, const FetchArgs& args = {});

// Files a download keeps in its folder.
std::vector<std::string> Kept(const fs::path& dir);
uint64_t BytesInSections(const fs::path& dir);
// The access log's lines from line `from` on.
std::vector<std::string> LogLines(const std::string& log, size_t from = 0);
// The body bytes of access log lines (their last field).
uint64_t BodyBytes(const std::vector<std::string>& lines);

}  // namespace dltest

// How the requests of a download reach the server, against real peers: through tinyproxy (plain
// http in absolute form, https through a CONNECT tunnel, Basic credentials) as the environment or
// the desktop's settings name it, and to nginx listening on the IPv6 loopback only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "common/testing/test_peers.h"
#include "common/testing/test_support.h"
#include "download_helpers.h"

namespace {

using namespace dltest;
using testsupport::ReadFile;

// A signed package served by nginx (plain or TLS) at /pkg.zip, with /r redirecting to it (and
// /r.sig to its signature).
struct SignedSite {
  SignedSite(const TempDir& home, const Pki::Cert* cert, bool ipv6 = false)
      : nginx(home, cert,
              "location = /r { return 302 /pkg.zip; } "
              "location = /r.sig { return 302 /pkg.zip.sig; }",
              ipv6) {
    package = RandomBytes(600000, 11);
    WriteBytes(nginx.root() / "pkg.zip", package);
    vendor.Sign(nginx.root() / "pkg.zip");
  }
  Nginx nginx;
  VendorKey vendor;
  std::string package;
};

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// ---- Proxies ------------------------------------------------------------------------------

// Probes, redirects, four sections and the signature: every request goes through the proxy the
// environment names, in absolute form for http and through a CONNECT tunnel for https (the TLS
// server still checked as "localhost").
TEST(Proxy, EveryRequestOfADownloadGoesThroughTheProxy) {
  TempDir home, proxyDir;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  testsupport::TinyProxy proxy(proxyDir.path());
  ASSERT_TRUE(proxy.running());
  struct Case {
    const char* scheme;
    const char* variable;
    const Pki::Cert* cert;
  } cases[] = {{"http", "http_proxy", nullptr}, {"https", "HTTPS_PROXY", &cert}};
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    SignedSite site(home, c.cert);
    ASSERT_TRUE(site.nginx.running());
    const std::string origin =
        std::string(c.scheme) + "://localhost:" + std::to_string(site.nginx.port());
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), origin + "/r", Md5Of(site.package),
                             {{"--ca", pki.ca().string(), "--key", site.vendor.pub().string()},
                              {{c.variable, proxy.url()}}});
    EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == site.package);
    EXPECT_NE(r.log.find("proxy for " + origin + ": " + proxy.url() + " (" + c.variable + ")"),
              std::string::npos)
        << r.log;
    std::vector<std::string> got = proxy.requests();
    got.erase(got.begin(), got.begin() + static_cast<long>(seen));
    seen += got.size();
    if (c.cert) {
      const std::string tunnel = "CONNECT localhost:" + std::to_string(site.nginx.port());
      EXPECT_EQ(got, std::vector<std::string>(8, tunnel));
    } else {
      EXPECT_EQ(got.size(), 8u);
      for (const char* path : {"/r", "/r.sig", "/pkg.zip.sig"})
        EXPECT_EQ(Count(got, "GET " + origin + path), 1) << path;
      EXPECT_EQ(Count(got, "GET " + origin + "/pkg.zip"), 5);
    }
  }
}

// no_proxy, a proxy that is down, one that demands credentials (given in the proxy URL, never
// logged), and --no-proxy.
TEST(Proxy, NoProxyDownAndCredentials) {
  TempDir home, open, guarded;
  Pki pki;
  Pki::Cert cert = pki.Server("localhost", "DNS:localhost");
  testsupport::TinyProxy guard(guarded.path(), "user", "s3cret");
  ASSERT_TRUE(guard.running());
  testsupport::ClosedPort dead;
  const std::string down = "http://127.0.0.1:" + std::to_string(dead.port());
  const std::string withCredentials =
      "http://user:s3cret@127.0.0.1:" + std::to_string(guard.port());
  struct Case {
    const char* what;
    const Pki::Cert* cert;
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    const char* result;
    std::string says;  // in the log
  } cases[] = {
      {"no_proxy names the server", nullptr,
       {{"http_proxy", down}, {"no_proxy", "example.com, .localhost"}}, {}, "result: 1 ok",
       "no proxy for http://localhost"},
      {"--no-proxy", &cert, {{"https_proxy", down}}, {"--no-proxy"}, "result: 1 ok",
       "no proxy for https://localhost"},
      {"the proxy is down", nullptr, {{"all_proxy", down}}, {},
       "result: -1 get update file length is zero", "proxy " + down + ": Connection refused"},
      {"credentials missing (http)", nullptr, {{"http_proxy", guard.url()}}, {},
       "result: -1 get update file length is zero",
       "proxy " + guard.url() + " demands credentials (407)"},
      {"credentials missing (https)", &cert, {{"https_proxy", guard.url()}}, {},
       "result: -1 get update file length is zero",
       "proxy " + guard.url() + " demands credentials (407)"},
      {"credentials given (http)", nullptr, {{"http_proxy", withCredentials}}, {}, "result: 1 ok",
       "(http_proxy)"},
      {"credentials given (https)", &cert, {{"ALL_PROXY", withCredentials}}, {}, "result: 1 ok",
       "(ALL_PROXY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedSite site(home, c.cert);
    ASSERT_TRUE(site.nginx.running());
    TempDir dir;
    std::vector<std::string> options = {"--ca", pki.ca().string()};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const std::string url = std::string(c.cert ? "https" : "http") + "://localhost:" +
                            std::to_string(site.nginx.port()) + "/pkg.zip";
    FetchResult r = RunFetch(home, dir.path(), url, Md5Of(site.package), {options, c.env});
    EXPECT_EQ(r.lastLine, c.result) << r.log;
    EXPECT_NE(r.log.find(c.says), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find("s3cret"), std::string::npos) << "a proxy password in the log";
    EXPECT_EQ(r.output.find("s3cret"), std::string::npos) << "a proxy password on the output";
    if (std::string(c.result) != "result: 1 ok") {
      EXPECT_TRUE(Kept(dir.path()).empty());
    }
  }
}

// A proxy that passes the probe and then stalls (the fault server playing it): the watchdog ends
// the download, the log names the proxy, and what arrived stays for the next run.
TEST(Proxy, AStallingProxyEndsTheDownloadAndKeepsWhatArrived) {
  TempDir home, dir;
  testsupport::FaultServer stalling(FAULT_SERVER, "stall", 4000000,
                                    testsupport::ProgramEnv(home.path()), {"--etag"});
  // Nothing listens at the server's own address: every byte comes through the proxy.
  testsupport::ClosedPort nowhere;
  const std::string url = "http://127.0.0.1:" + std::to_string(nowhere.port()) + "/f";
  FetchResult r = RunFetch(home, dir.path(), url, Md5Of(FaultBody(4000000)),
                           {{}, {{"http_proxy", stalling.url("")}}});
  EXPECT_EQ(r.lastLine, "result: -4 download file size is not enough") << r.log;
  EXPECT_NE(r.log.find("download stalled (through proxy " + stalling.url("") + ")"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(Kept(dir.path()), (std::vector<std::string>{"update.td0", "update.td1", "update.td2",
                                                        "update.td3", "update.resume"}));
  EXPECT_GT(BytesInSections(dir.path()), 0u);
}

// With nothing in the environment, the desktop's settings name the proxy (GNOME's, read by
// GIO through glib-networking; here from a GSettings key file of the test's own).
TEST(Proxy, DesktopSettingsNameTheProxy) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/gio/modules/libgiognomeproxy.so"))
    GTEST_SKIP() << "glib-networking (GIO's GNOME proxy settings) is not installed";
  TempDir home, proxyDir;
  testsupport::TinyProxy proxy(proxyDir.path());
  ASSERT_TRUE(proxy.running());
  SignedSite site(home, nullptr);
  ASSERT_TRUE(site.nginx.running());
  testsupport::WriteFile(home.path() / "config/glib-2.0/settings/keyfile",
                         // GNOME leaves localhost alone by default; the test's server is there.
                         "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                         "[system/proxy/http]\nhost='127.0.0.1'\n"
                         "port=" + std::to_string(proxy.port()) + "\n",
                         true);
  TempDir dir;
  const std::string url = "http://localhost:" + std::to_string(site.nginx.port()) + "/pkg.zip";
  FetchResult r = RunFetch(home, dir.path(), url, Md5Of(site.package),
                           {{}, {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"GSETTINGS_BACKEND", "keyfile"}}});
  EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
  EXPECT_NE(r.log.find(proxy.url() + " (the desktop's settings)"), std::string::npos) << r.log;
  EXPECT_EQ(Count(proxy.requests(), "GET " + url), 5);
}

// ---- IPv6 ---------------------------------------------------------------------------------

#define SKIP_WITHOUT_IPV6()                                                      \
  if (!testsupport::Ipv6LoopbackWorks())                                         \
  GTEST_SKIP() << "this machine has no IPv6 loopback (::1): the IPv6 tests need one"

// nginx listening on [::1] only: four ranges over http and https (a certificate for IP:::1), and
// a relative redirect there; no_proxy names the address.
TEST(Ipv6, FourRangesFromNginxOnTheIpv6LoopbackOnly) {
  SKIP_WITHOUT_IPV6();
  TempDir home;
  Pki pki;
  Pki::Cert cert = pki.Server("v6", "IP:::1");
  testsupport::ClosedPort dead;
  const std::string down = "http://127.0.0.1:" + std::to_string(dead.port());
  struct Case {
    const char* what;
    const Pki::Cert* cert;
    const char* path;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"http", nullptr, "/pkg.zip", {}},
      {"https", &cert, "/pkg.zip", {}},
      {"a relative redirect on the IPv6 server", &cert, "/r", {}},
      {"no_proxy with the address", &cert, "/pkg.zip", {{"https_proxy", down}, {"no_proxy", "::1"}}},
      {"no_proxy with the bracketed address", nullptr, "/pkg.zip",
       {{"http_proxy", down}, {"NO_PROXY", "[::1]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignedSite site(home, c.cert, /*ipv6=*/true);
    ASSERT_TRUE(site.nginx.running());
    const std::string url = site.nginx.url(c.path);
    ASSERT_EQ(url.find("://[::1]:"), std::string(c.cert ? "https" : "http").size());
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), url, Md5Of(site.package),
                             {{"--ca", pki.ca().string()}, c.env});
    EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == site.package);
    // The probe and four ranges at nginx (after the redirect's own line).
    const uint64_t s = site.package.size() / 4;
    for (uint64_t start : {uint64_t{0}, s, 2 * s, 3 * s}) {
      std::string range = "/pkg.zip [bytes=" + std::to_string(start) + "-]";
      EXPECT_NE(site.nginx.accessLog().find(range), std::string::npos) << range;
    }
  }
}

// A redirect from an IPv4 server to an IPv6 one, over http and to https.
TEST(Ipv6, RedirectFromIpv4ToIpv6) {
  SKIP_WITHOUT_IPV6();
  TempDir home;
  Pki pki;
  Pki::Cert cert = pki.Server("v6", "IP:::1");
  testsupport::FaultServer redirect(FAULT_SERVER, "redirect-to", 1000,
                                    testsupport::ProgramEnv(home.path()));
  const Pki::Cert* targets[] = {nullptr, &cert};
  for (const Pki::Cert* c : targets) {
    SCOPED_TRACE(c ? "to https" : "to http");
    SignedSite site(home, c, /*ipv6=*/true);
    ASSERT_TRUE(site.nginx.running());
    std::string target = site.nginx.url("/pkg.zip");
    target.replace(target.find("://"), 3, "%3A//");
    TempDir dir;
    FetchResult r = RunFetch(home, dir.path(), redirect.url("/to/" + target), Md5Of(site.package),
                             {{"--ca", pki.ca().string()}, {}});
    EXPECT_EQ(r.lastLine, "result: 1 ok") << r.log;
    EXPECT_TRUE(ReadFile(dir.path() / "update.zip") == site.package);
  }
}

}  // namespace

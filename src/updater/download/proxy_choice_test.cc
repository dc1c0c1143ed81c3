#include "updater/download/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using tamu::ProxyRoute;
using tamu::ProxyServer;
using tamu::Url;

Url U(const std::string& text) {
  Url u;
  std::string err;
  EXPECT_TRUE(tamu::ParseUrl(text, &u, &err)) << err;
  return u;
}

TEST(ProxyUrlTest, ReadLikeCurl) {
  struct Case {
    const char* text;
    const char* server;  // Text(), "" when refused
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy:3128", "http://proxy:3128", "", ""},
      {"proxy", "http://proxy:1080", "", ""},  // curl's default port
      {"HTTP://10.0.0.1:8080/", "http://10.0.0.1:8080", "", ""},
      {"http://u%40corp:p%3Ass@proxy:3128", "http://proxy:3128", "u@corp", "p:ss"},
      {"http://user@[::1]:3128", "http://[::1]:3128", "user", ""},
      {"socks5://proxy:1080", "", "", ""},
      {"https://proxy:443", "", "", ""},
      {"http://:3128", "", "", ""},
      {"http://proxy:99999", "", "", ""},
  };
  for (const Case& c : cases) {
    ProxyServer p;
    std::string err;
    bool ok = tamu::ParseProxyUrl(c.text, &p, &err);
    EXPECT_EQ(ok, *c.server != '\0') << c.text << ": " << err;
    if (!ok) continue;
    EXPECT_EQ(p.Text(), c.server) << c.text;
    EXPECT_EQ(p.user, c.user) << c.text;
    EXPECT_EQ(p.password, c.password) << c.text;
  }
  // The refusal does not repeat the text, which may hold a password.
  ProxyServer p;
  std::string err;
  EXPECT_FALSE(tamu::ParseProxyUrl("http://u:secret@:1", &p, &err));
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  EXPECT_FALSE(tamu::ParseProxyUrl("socks5://u:secret@h:1", &p, &err));
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
}

TEST(NoProxyTest, NamesSuffixesAddressesAndNetworks) {
  struct Case {
    const char* list;
    const char* url;
    bool match;
  } cases[] = {
      {"example.com", "http://example.com/p", true},
      {"example.com", "http://a.example.com/p", true},
      {".example.com", "http://example.com/p", true},
      {".example.com", "http://a.b.example.com/p", true},
      {"example.com", "http://badexample.com/p", false},
      {"EXAMPLE.com.", "https://Example.COM./p", true},
      {"a.com, b.com,c.com\tlocalhost", "http://localhost:8080/p", true},
      {"a.com,,b.com", "http://c.com/p", false},
      {"*", "https://anything/p", true},
      {"*.example.com", "http://a.example.com/p", false},  // no wildcards but "*" alone
      {"10.0.0.7", "http://10.0.0.7:81/p", true},
      {"10.0.0.7", "http://10.0.0.70/p", false},
      {"10.0.0.0/8", "http://10.200.3.4/p", true},
      {"10.0.0.0/8", "http://11.0.0.1/p", false},
      {"127.0.0.1", "http://localhost/p", false},  // names are not resolved
      // IPv6, bracketed or not, as addresses or networks; an IPv4 entry never matches one.
      {"::1", "http://[::1]:8080/p", true},
      {"[::1]", "https://[::1]/p", true},
      {"0:0::1", "https://[::1]/p", true},
      {"fd00::/8", "http://[fd12:3456::1]/p", true},
      {"[fd00::]/8", "http://[fd12:3456::1]/p", true},
      {"fd00::/8", "http://[fe80::1]/p", false},
      {"127.0.0.1", "http://[::1]/p", false},
      {"::1", "http://localhost/p", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tamu::NoProxyMatches(c.list, U(c.url)), c.match) << c.list << " / " << c.url;
}

// Which variable decides, in curl's order; "" in `proxy` for a direct route.
TEST(ProxyEnvironmentTest, CurlsPrecedence) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    const char* url;
    bool decides;
    const char* proxy;
    const char* source;
  } cases[] = {
      {"nothing set: the desktop decides", {{"no_proxy", "x"}}, "http://h/p", false, "", ""},
      {"http uses http_proxy", {{"http_proxy", "p1:1"}}, "http://h/p", true, "http://p1:1",
       "http_proxy"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "p1:1"}}, "http://h/p", false, "", ""},
      {"HTTP_PROXY with another variable set", {{"HTTP_PROXY", "p1:1"}, {"https_proxy", "p2:2"}},
       "http://h/p", true, "", ""},
      {"https uses https_proxy first", {{"https_proxy", "p2:2"}, {"HTTPS_PROXY", "p3:3"}},
       "https://h/p", true, "http://p2:2", "https_proxy"},
      {"then HTTPS_PROXY", {{"HTTPS_PROXY", "p3:3"}, {"all_proxy", "p4:4"}}, "https://h/p", true,
       "http://p3:3", "HTTPS_PROXY"},
      {"then all_proxy", {{"all_proxy", "p4:4"}, {"ALL_PROXY", "p5:5"}}, "https://h/p", true,
       "http://p4:4", "all_proxy"},
      {"then ALL_PROXY", {{"ALL_PROXY", "p5:5"}}, "http://h/p", true, "http://p5:5", "ALL_PROXY"},
      {"https_proxy does not serve http", {{"https_proxy", "p2:2"}}, "http://h/p", true, "", ""},
      {"no_proxy", {{"http_proxy", "p1:1"}, {"no_proxy", "h"}}, "http://h/p", true, "",
       "no_proxy"},
      {"NO_PROXY", {{"http_proxy", "p1:1"}, {"NO_PROXY", "h"}}, "http://h/p", true, "",
       "NO_PROXY"},
      {"no_proxy wins over NO_PROXY", {{"http_proxy", "p1:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}},
       "http://h/p", true, "http://p1:1", "http_proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyRoute r;
    bool decides = tamu::RouteFromEnvironment(
        U(c.url),
        [&](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? std::string() : it->second;
        },
        &r);
    EXPECT_EQ(decides, c.decides);
    if (!decides) continue;
    EXPECT_EQ(r.direct, *c.proxy == '\0');
    if (!r.direct) {
      EXPECT_EQ(r.server.Text(), c.proxy);
    }
    if (*c.source) {
      EXPECT_EQ(r.source, c.source);
    }
    EXPECT_TRUE(r.error.empty()) << r.error;
  }
  // A proxy that cannot be used is an error, not a way around it.
  ProxyRoute r;
  ASSERT_TRUE(tamu::RouteFromEnvironment(
      U("https://h/p"),
      [](const char* name) { return std::string(name) == "https_proxy" ? "socks5://u:pw@s:1" : ""; },
      &r));
  EXPECT_NE(r.error.find("https_proxy"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("pw"), std::string::npos) << r.error;
}

TEST(ProxyDesktopTest, FirstUsableAnswer) {
  EXPECT_TRUE(tamu::RouteFromDesktop({"direct://"}).direct);
  EXPECT_TRUE(tamu::RouteFromDesktop({}).direct);
  ProxyRoute r = tamu::RouteFromDesktop({"socks5://s:1080", "http://u:pw@p:3128", "direct://"});
  EXPECT_FALSE(r.direct);
  EXPECT_EQ(r.server.Text(), "http://p:3128");
  EXPECT_EQ(r.server.password, "pw");
  r = tamu::RouteFromDesktop({"socks5://u:pw@s:1080"});
  EXPECT_NE(r.error.find("socks5://s:1080"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("pw"), std::string::npos) << r.error;
}

}  // namespace

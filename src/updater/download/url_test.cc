/*
 * Table-driven tests of the URL value, each case run through ParseUrl, UrlFromHostAndPath,
 * WithPathSuffix or ResolveRedirect. Accepted input is checked part by part and by the text that
 * reaches the Host line and the request line. Refused input is checked two ways: its error holds
 * the expected reason as a substring, and the output Url is left exactly as it was.
 */
#include "updater/download/url.h"

#include <gtest/gtest.h>

namespace {

using tamu::Url;

// EXPECT_TRUE rather than ASSERT: a failed parse logs the text and the reason, then returns a
// default Url (no host, path "/"), so the checks that follow fail too instead of the test
// stopping.
Url Parsed(const std::string& text) {
  Url u;
  std::string err;
  EXPECT_TRUE(tamu::ParseUrl(text, &u, &err)) << text << ": " << err;
  return u;
}

TEST(UrlTest, PartsAndWhatGoesOnTheWire) {
  struct Case {
    const char* text;
    bool tls;
    const char* host;
    int port;
    const char* authority;  // the Host line
    const char* target;     // the request line
    const char* text_back;  // Text()
  } cases[] = {
      {"http://h:81/a?b", false, "h", 81, "h:81", "/a?b", "http://h:81/a?b"},
      {"https://h/a.zip", true, "h", 443, "h", "/a.zip", "https://h/a.zip"},
      {"Https://h", true, "h", 443, "h", "/", "https://h/"},
      {"HTTP://cdn.example-1.net?x=1", false, "cdn.example-1.net", 80, "cdn.example-1.net",
       "/?x=1", "http://cdn.example-1.net/?x=1"},
      {"http://10.0.0.7:8080/u/2.1.zip", false, "10.0.0.7", 8080, "10.0.0.7:8080",
       "/u/2.1.zip", "http://10.0.0.7:8080/u/2.1.zip"},
      // IPv6 literals: brackets in the Host line and the text, not in the host to connect to.
      {"http://[::1]:8080/u/2.1.zip", false, "::1", 8080, "[::1]:8080", "/u/2.1.zip",
       "http://[::1]:8080/u/2.1.zip"},
      {"https://[2001:db8::5]/u/2.1.zip", true, "2001:db8::5", 443, "[2001:db8::5]",
       "/u/2.1.zip", "https://[2001:db8::5]/u/2.1.zip"},
      {"http://[::ffff:10.0.0.1]/p", false, "::ffff:10.0.0.1", 80, "[::ffff:10.0.0.1]", "/p",
       "http://[::ffff:10.0.0.1]/p"},
  };
  for (const Case& c : cases) {
    Url u = Parsed(c.text);
    EXPECT_EQ(u.tls, c.tls) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.PortNumber(), c.port) << c.text;
    EXPECT_EQ(u.Authority(), c.authority) << c.text;
    EXPECT_EQ(u.Target(), c.target) << c.text;
    EXPECT_EQ(u.Text(), c.text_back) << c.text;
  }
  // HostPort always carries a port: none was written and the scheme is https, so 443 is added
  // after the brackets.
  EXPECT_EQ(Parsed("https://[::1]/p").HostPort(), "[::1]:443");
}

TEST(UrlTest, RefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"ftp://h/a", "not http:// or https://"},
      {"h/a", "not http:// or https://"},
      {"https:///a", "without a host"},
      {"http://:80/a", "without a host"},
      {"http://user@h/a", "invalid host"},
      {"http://h:0/a", "invalid port"},
      {"http://h:65536/a", "invalid port"},
      {"http://h:/a", "invalid port"},
      {"http://::1/a", "without a host"},
      {"http://[::1/a", "closing bracket"},
      {"http://[::g]/a", "is not an IPv6 address"},
      {"http://[1.2.3.4]/a", "is not an IPv6 address"},
      {"http://[]/a", "is not an IPv6 address"},
      {"http://[::1]x/a", "invalid host"},
      {"http://[fe80::1%25eth0]:8080/a", "zone id (%25eth0)"},
      {"http://[fe80::1%eth0]/a", "zone id (%eth0)"},
      {"http://h/a b", "control characters or spaces"},
      {"http://h/a\r\nX: y", "control characters or spaces"},
  };
  for (const Case& c : cases) {
    Url u = Parsed("http://kept/");
    std::string err;
    EXPECT_FALSE(tamu::ParseUrl(c.text, &u, &err)) << c.text;
    // The reason is a substring check because the error is "URL " followed by ParseAuthority's
    // wording.
    EXPECT_NE(err.find(c.why), std::string::npos) << c.text << ": " << err;
    EXPECT_EQ(u.Text(), "http://kept/") << "untouched";
  }
}

// The updater's own host text and path (ZipDwCfg) as one URL.
TEST(UrlTest, FromTheUpdatersHostAndPath) {
  struct Case {
    const char* host;
    const char* path;
    const char* text;  // "" when refused
  } cases[] = {
      {"h:8080", "/a/b.zip", "http://h:8080/a/b.zip"},
      {"https://h", "/a.zip?v=1", "https://h/a.zip?v=1"},
      {"[::1]:8080", "/u/2.1.zip", "http://[::1]:8080/u/2.1.zip"},
      {"https://[2001:db8::5]", "/u/2.1.zip", "https://[2001:db8::5]/u/2.1.zip"},
      // No "/" in the URL: no host. A capitalised scheme stays in the host text.
      {"", "example.com", ""},
      {"HTTP:", "//h/a.zip", ""},
  };
  for (const Case& c : cases) {
    Url u;
    std::string err;
    bool ok = tamu::UrlFromHostAndPath(c.host, c.path, &u, &err);
    // An empty expected text marks a case that must be refused.
    EXPECT_EQ(ok, *c.text != '\0') << c.host << c.path << ": " << err;
    if (ok) {
      EXPECT_EQ(u.Text(), c.text);
    }
  }
}

// The signature (and anything else fetched beside the package) is the package's path with the
// suffix, its query kept.
TEST(UrlTest, SuffixGoesAtTheEndOfThePath) {
  struct Case {
    const char* package;
    const char* signature;
  } cases[] = {
      {"https://cdn/u/2.1.zip?v=7", "https://cdn/u/2.1.zip.sig?v=7"},
      {"https://cdn/u/2.1.zip", "https://cdn/u/2.1.zip.sig"},
      {"http://[::1]:81/p?", "http://[::1]:81/p.sig?"},
  };
  // Only the path grows. "p?" has hasQuery set with an empty query, so Text() keeps the bare "?"
  // after ".sig".
  for (const Case& c : cases)
    EXPECT_EQ(tamu::WithPathSuffix(Parsed(c.package), ".sig").Text(), c.signature);
}

TEST(ResolveRedirectTest, ResolvesAgainstTheCurrentServerAndPath) {
  struct Case {
    const char* location;
    const char* url;
  } cases[] = {
      {"http://h2:8080/a/b?x=1", "http://h2:8080/a/b?x=1"},
      {"HTTP://h2/p", "http://h2/p"},
      {"//cdn.example-1.net/p.zip", "http://cdn.example-1.net/p.zip"},
      // The same server and port: never an empty host.
      {"/moved/pkg.zip", "http://h:81/moved/pkg.zip"},
      {"/moved?u=http://other/x", "http://h:81/moved?u=http://other/x"},
      // Relative to the current folder, its query left out.
      {"pkg2.zip", "http://h:81/dir/pkg2.zip"},
      {"../up.zip?v=2", "http://h:81/dir/../up.zip?v=2"},
      // The fragment is never sent; trailing blanks end the header line.
      {"/p.zip#part", "http://h:81/p.zip"},
      {"/p.zip \t", "http://h:81/p.zip"},
      // http -> https is followed.
      {"https://h2/p", "https://h2/p"},
      {"HTTPS://h2:8443/p", "https://h2:8443/p"},
      // To and between IPv6 literals.
      {"http://[::1]:8080/p", "http://[::1]:8080/p"},
      {"//[2001:db8::5]/p", "http://[2001:db8::5]/p"},
  };
  for (const Case& c : cases) {
    Url u = Parsed("http://h:81/dir/pkg.zip?v=1");
    std::string err;
    ASSERT_TRUE(tamu::ResolveRedirect(c.location, &u, &err)) << c.location << ": " << err;
    EXPECT_EQ(u.Text(), c.url) << c.location;
  }
  // From an IPv6 server, a relative location stays there.
  Url v6 = Parsed("https://[::1]:8443/d/p");
  std::string err;
  // A path-only location replaces only the target; tls, the IPv6 host and port 8443 stay.
  ASSERT_TRUE(tamu::ResolveRedirect("/q", &v6, &err));
  EXPECT_EQ(v6.Text(), "https://[::1]:8443/q");
}

TEST(ResolveRedirectTest, RefusesWhatWouldReachAnotherPlaceOrTheRequestLine) {
  struct Case {
    // std::string instead of const char* so that "/x\0y" keeps its embedded NUL (length 4) and
    // reaches ResolveRedirect whole.
    std::string location;
    const char* why;
  } cases[] = {
      {"http://h/x\rX-Injected: yes", "control characters or spaces"},
      {std::string("/x\0y", 4), "control characters or spaces"},
      {"/x\ty", "control characters or spaces"},
      {"/x y", "control characters or spaces"},
      {"/x\x7fy", "control characters or spaces"},
      {"", "without a location"},
      {"ftp://h/p", "not http:// or https://"},
      {"http:/p", "not http:// or https://"},
      {"http:///p", "without a host"},
      {"//:80/p", "without a host"},
      {"http://user@h/p", "invalid host"},
      {"http://[fe80::1%25eth0]/p", "zone id"},
      {"http://[::1/p", "closing bracket"},
      {"http://h:/p", "invalid port"},
      {"http://h:99999/p", "invalid port"},
      {"http://h:8x/p", "invalid port"},
      {"http://h:8080", "without a path"},
      {"http://h?x=1", "without a path"},
      {"http://[::1]:8080", "without a path"},
  };
  for (const Case& c : cases) {
    Url u = Parsed("http://h:81/p");
    std::string err;
    EXPECT_FALSE(tamu::ResolveRedirect(c.location, &u, &err)) << c.location;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.location << ": " << err;
    EXPECT_EQ(u.Text(), "http://h:81/p");
  }
}

TEST(ResolveRedirectTest, HttpsStaysHttps) {
  struct Case {
    const char* location;
    const char* url;  // "" when refused
  } cases[] = {
      {"http://h2/p", ""},
      {"HTTP://h/p", ""},
      {"http://[::1]/p", ""},
      {"https://h2/q", "https://h2/q"},
      {"//h2:9/q", "https://h2:9/q"},
      {"/q", "https://h:8443/q"},
      {"q", "https://h:8443/d/q"},
  };
  for (const Case& c : cases) {
    Url u = Parsed("https://h:8443/d/p");
    std::string err;
    // Base is https: a plain http location fails with the downgrade reason whatever its letter
    // case or host form. "//h2:9/q" keeps tls.
    bool ok = tamu::ResolveRedirect(c.location, &u, &err);
    EXPECT_EQ(ok, *c.url != '\0') << c.location;
    if (!ok) {
      EXPECT_NE(err.find("https:// to http:// refused"), std::string::npos) << err;
    }
    // After a refusal the URL must still be the base, so later attempts go to the same place.
    EXPECT_EQ(u.Text(), ok ? c.url : "https://h:8443/d/p") << c.location;
  }
}

}  // namespace

#include "updater/download/redirect_location.h"

#include <gtest/gtest.h>

namespace {

TEST(ResolveRedirectTest, ResolvesAgainstTheCurrentServerAndPath) {
  struct Case {
    const char* location;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://h2:8080/a/b?x=1", "h2:8080", "/a/b?x=1"},
      {"HTTP://h2/p", "h2", "/p"},
      {"//cdn.example-1.net/p.zip", "cdn.example-1.net", "/p.zip"},
      // The same server and port: never an empty host.
      {"/moved/pkg.zip", "h:81", "/moved/pkg.zip"},
      {"/moved?u=http://other/x", "h:81", "/moved?u=http://other/x"},
      // Relative to the current folder, its query left out.
      {"pkg2.zip", "h:81", "/dir/pkg2.zip"},
      {"../up.zip?v=2", "h:81", "/dir/../up.zip?v=2"},
      // The fragment is never sent; trailing blanks end the header line.
      {"/p.zip#part", "h:81", "/p.zip"},
      {"/p.zip \t", "h:81", "/p.zip"},
      // http -> https is followed; the scheme travels in the host text.
      {"https://h2/p", "https://h2", "/p"},
      {"HTTPS://h2:8443/p", "https://h2:8443", "/p"},
  };
  for (const Case& c : cases) {
    std::string host = "h:81", path = "/dir/pkg.zip?v=1", err;
    ASSERT_TRUE(tamu::ResolveRedirect(c.location, &host, &path, &err)) << c.location << ": " << err;
    EXPECT_EQ(host, c.host) << c.location;
    EXPECT_EQ(path, c.path) << c.location;
  }
}

TEST(ResolveRedirectTest, RefusesWhatWouldReachAnotherPlaceOrTheRequestLine) {
  struct Case {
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
      {"http://[::1]:80/p", "invalid host"},
      {"http://h:/p", "invalid port"},
      {"http://h:99999/p", "invalid port"},
      {"http://h:8x/p", "invalid port"},
      {"http://h:8080", "without a path"},
      {"http://h?x=1", "without a path"},
  };
  for (const Case& c : cases) {
    std::string host = "h:81", path = "/p", err;
    EXPECT_FALSE(tamu::ResolveRedirect(c.location, &host, &path, &err)) << c.location;
    EXPECT_NE(err.find(c.why), std::string::npos) << c.location << ": " << err;
    EXPECT_EQ(host, "h:81");
    EXPECT_EQ(path, "/p");
  }
  // A relative location keeps the current host, which must itself be a host.
  std::string host = ":81", path = "/p", err;
  EXPECT_FALSE(tamu::ResolveRedirect("/q", &host, &path, &err));
  EXPECT_EQ(path, "/p");
}

TEST(ResolveRedirectTest, HttpsStaysHttps) {
  struct Case {
    const char* location;
    bool ok;
    const char* host;
    const char* path;
  } cases[] = {
      {"http://h2/p", false, "https://h:8443", "/d/p"},
      {"HTTP://h/p", false, "https://h:8443", "/d/p"},
      {"https://h2/q", true, "https://h2", "/q"},
      {"//h2:9/q", true, "https://h2:9", "/q"},
      {"/q", true, "https://h:8443", "/q"},
      {"q", true, "https://h:8443", "/d/q"},
  };
  for (const Case& c : cases) {
    std::string host = "https://h:8443", path = "/d/p", err;
    EXPECT_EQ(tamu::ResolveRedirect(c.location, &host, &path, &err), c.ok) << c.location;
    if (!c.ok) {
      EXPECT_NE(err.find("https:// to http:// refused"), std::string::npos) << err;
    }
    EXPECT_EQ(host, c.host) << c.location;
    EXPECT_EQ(path, c.path) << c.location;
  }
}

TEST(HostTextTest, SchemeNamePortAndUrls) {
  struct Case {
    const char* host;
    bool tls;
    const char* name;
    const char* port;
    const char* authority;
  } hosts[] = {
      {"h", false, "h", "80", "h"},
      {"h:8080", false, "h", "8080", "h:8080"},
      {"https://h", true, "h", "443", "h"},
      {"HTTPS://h:8443", true, "h", "8443", "h:8443"},
  };
  for (const Case& c : hosts) {
    tamu::HostParts p = tamu::SplitHost(c.host);
    EXPECT_EQ(p.tls, c.tls) << c.host;
    EXPECT_EQ(p.name, c.name) << c.host;
    EXPECT_EQ(p.port, c.port) << c.host;
    EXPECT_EQ(p.authority, c.authority) << c.host;
  }
  struct Url {
    const char* url;
    bool ok;
    const char* host;
    const char* path;
  } urls[] = {
      {"http://h:81/a?b", true, "h:81", "/a?b"},
      {"https://h/a.zip", true, "https://h", "/a.zip"},
      {"Https://h", true, "https://h", "/"},
      {"ftp://h/a", false, "", ""},
      {"https:///a", false, "", ""},
      {"h/a", false, "", ""},
  };
  for (const Url& u : urls) {
    std::string host, path;
    EXPECT_EQ(tamu::SplitUrl(u.url, &host, &path), u.ok) << u.url;
    EXPECT_EQ(host, u.host) << u.url;
    EXPECT_EQ(path, u.path) << u.url;
  }
}

}  // namespace

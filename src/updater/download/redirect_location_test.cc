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
      {"https://h/p", "not http://"},
      {"ftp://h/p", "not http://"},
      {"http:/p", "not http://"},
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

}  // namespace

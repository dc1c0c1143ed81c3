#include "updater/download/response_header.h"

#include <gtest/gtest.h>

namespace tamu {
namespace {

Url U(const std::string& text) {
  Url u;
  std::string err;
  EXPECT_TRUE(ParseUrl(text, &u, &err)) << err;
  return u;
}

TEST(BuildRequest, ExactBytes) {
  EXPECT_EQ(BuildRequest(U("http://example.com:8080/a/b.zip?x=1"), OpenRange(0)),
            "GET /a/b.zip?x=1 HTTP/1.1\r\n"
            "Host: example.com:8080\r\n"
            "Accept: */*\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "Range: bytes=0- \r\n"
            "\r\n");
  // A worker's offset: unsigned decimal without leading zeros, the space before CR LF kept.
  std::string r = BuildRequest(U("http://h/p"), OpenRange(4294967295u));
  EXPECT_NE(r.find("\r\nHost: h\r\n"), std::string::npos);
  EXPECT_NE(r.find("\r\nRange: bytes=4294967295- \r\n\r\n"), std::string::npos);
  // Over TLS the Host line names the server only; an IPv6 address keeps its brackets.
  EXPECT_NE(BuildRequest(U("https://h:8443/p"), OpenRange(0)).find("\r\nHost: h:8443\r\n"),
            std::string::npos);
  EXPECT_NE(BuildRequest(U("http://[::1]:8080/p"), OpenRange(0)).find("\r\nHost: [::1]:8080\r\n"),
            std::string::npos);
}

TEST(BuildRequest, ResumeAsksForTheRestOnlyIfUnchanged) {
  EXPECT_EQ(BuildRequest(U("https://h/p.zip"), ClosedRange(300, 499, "\"5f-1a\"")),
            "GET /p.zip HTTP/1.1\r\n"
            "Host: h\r\n"
            "Accept: */*\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "Range: bytes=300-499 \r\n"
            "If-Range: \"5f-1a\"\r\n"
            "\r\n");
}

// Through an HTTP proxy: plain http in absolute form with the proxy's credentials; https through
// a CONNECT tunnel, the request inside it unchanged (the credentials go to the proxy only).
TEST(BuildRequest, ThroughAProxy) {
  ProxyServer proxy;
  std::string err;
  ASSERT_TRUE(ParseProxyUrl("http://Aladdin:open%20sesame@proxy:3128", &proxy, &err)) << err;
  EXPECT_EQ(BuildRequest(U("http://[::1]:8080/p?v=1"), OpenRange(5), &proxy),
            "GET http://[::1]:8080/p?v=1 HTTP/1.1\r\n"
            "Host: [::1]:8080\r\n"
            "Accept: */*\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "Range: bytes=5- \r\n"
            "\r\n");
  EXPECT_EQ(BuildRequest(U("https://h/p"), OpenRange(0), &proxy),
            BuildRequest(U("https://h/p"), OpenRange(0)));
  EXPECT_EQ(BuildConnectRequest(U("https://[2001:db8::5]/p"), proxy),
            "CONNECT [2001:db8::5]:443 HTTP/1.1\r\n"
            "Host: [2001:db8::5]:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "\r\n");
  ProxyServer open;
  ASSERT_TRUE(ParseProxyUrl("proxy", &open, &err));
  EXPECT_EQ(BuildConnectRequest(U("https://h:8443/p"), open),
            "CONNECT h:8443 HTTP/1.1\r\nHost: h:8443\r\n\r\n");
}

struct ParseCase {
  const char* name;
  std::string input;  // the whole received text; the header ends at the first "\r\n\r\n"
  bool ok;
  int32_t status;
  int32_t totalSize;
  int32_t contentLength;
  int32_t rangeStart;
  std::string location;
  std::string contentType;
  std::string body;  // what the buffer holds afterwards when ok
};

TEST(ParseResponseHeader, Table) {
  const ParseCase cases[] = {
      {"length then range: the range total wins",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nContent-Range: bytes 0-99/1000"
       "\r\n\r\nBODY",
       true, 206, 1000, 100, 0, "", "", "BODY"},
      {"range then length: the length wins",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/1000\r\nContent-Length: 100"
       "\r\n\r\n",
       true, 206, 100, 100, 0, "", "", ""},
      {"asterisk total leaves the size",
       "HTTP/1.1 206 X\r\nContent-Length: 7\r\nContent-Range: bytes 5-11/*\r\n\r\nabcdefg", true,
       206, 7, 7, 5, "", "", "abcdefg"},
      {"HTTP/1.0 200 is accepted", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello\r\n\r\nx",
       true, 200, 5, 5, 0, "", "", "hello\r\n\r\nx"},
      {"no lengths: size unknown", "HTTP/1.1 200 OK\r\nContent-Type:   text/html\r\n\r\n", true,
       200, 0, 0, 0, "", "text/html", ""},
      {"only spaces are trimmed, not tabs", "HTTP/1.1 200 OK\r\nContent-Type:\t x\r\n\r\n", true,
       200, 0, 0, 0, "", "\t x", ""},
      {"not HTTP", "HTTX/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, 5, 5, 0, "", "",
       ""},
      {"too short for HTTP/", "HTTP 200\r\n\r\n", false, 200, 0, 0, 0, "", "", ""},
      {"empty status line", "\r\n\r\n", false, -1, 0, 0, 0, "", "", ""},
      {"redirect keeps the location",
       "HTTP/1.1 302 Found\r\nLocation:   http://h:8080/a/b?x=1\r\nContent-Length: 0\r\n\r\n",
       false, 302, 0, 0, 0, "http://h:8080/a/b?x=1", "", ""},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false, 404, 9, 9, 0,
       "", "", ""},
      {"status without a number", "HTTP/1.1 OK\r\n\r\n", false, -1, 0, 0, 0, "", "", ""},
      {"length beyond 32 bits fails", "HTTP/1.1 200 OK\r\nContent-Length: 4294967396\r\n\r\n",
       false, 200, 0, 0, 0, "", "", ""},
      {"length 2^31 fails", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", false, 200, 0,
       0, 0, "", "", ""},
      {"largest 32-bit length is fine", "HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\n",
       true, 200, 2147483647, 2147483647, 0, "", "", ""},
      {"negative length fails", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, 200, 0, 0,
       0, "", "", ""},
      {"range total beyond 32 bits fails",
       "HTTP/1.1 206 P\r\nContent-Range: bytes 0-9/99999999999\r\n\r\n", false, 206, 0, 0, 0, "",
       "", ""},
      {"range start beyond 32 bits fails",
       "HTTP/1.1 206 P\r\nContent-Range: bytes 99999999999-5/10\r\n\r\n", false, 206, 10, 0, 0, "",
       "", ""},
      {"an empty line ends the header", "HTTP/1.1 200 OK\r\n\nContent-Length: 5\r\n\r\n", true, 200,
       0, 0, 0, "", "", ""},
      {"LF-only lines", "HTTP/1.1 200 OK\nContent-Length: 3\nX: y\r\n\r\nabc", true, 200, 3, 3, 0,
       "", "", "abc"},
      {"label inside a line: value counted from the line start",
       "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\n\r\n", true, 200, 0, 0, 0, "", "", ""},
      {"416", "HTTP/1.1 416 Range Not Satisfiable\r\n\r\n", false, 416, 0, 0, 0, "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buffer = c.input;
    size_t pos = buffer.find("\r\n\r\n");
    ASSERT_NE(pos, std::string::npos);
    ResponseHeader h;
    EXPECT_EQ(ParseResponseHeader(h, buffer, pos), c.ok);
    EXPECT_EQ(h.statusCode, c.status);
    EXPECT_EQ(h.rawHeader, c.input.substr(0, pos));
    if (c.ok) {
      EXPECT_EQ(h.totalSize, c.totalSize);
      EXPECT_EQ(h.contentLength, c.contentLength);
      EXPECT_EQ(h.rangeStart, c.rangeStart);
      EXPECT_EQ(h.contentType, c.contentType);
      EXPECT_EQ(buffer, c.body);
    } else {
      EXPECT_EQ(h.location, c.location);
      EXPECT_EQ(buffer, c.input) << "a refused header leaves the buffer alone";
    }
  }
}

TEST(ParseResponseHeader, TextsOnStandardOutput) {
  ResponseHeader h;
  std::string b = "FTP 200\r\n\r\n";
  testing::internal::CaptureStdout();
  ParseResponseHeader(h, b, b.find("\r\n\r\n"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid response\n");
  ResponseHeader h2;
  b = "HTTP/1.1 404 Not Found\r\n\r\n";
  testing::internal::CaptureStdout();
  ParseResponseHeader(h2, b, b.find("\r\n\r\n"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Response returned with status code 404\n");
}

}  // namespace
}  // namespace tamu

// The HTTP/1.1 wire format of the download engine: the request bytes and the response header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "updater/download/proxy_choice.h"
#include "updater/download/url.h"

namespace tamu {

// A response header, reset before each transfer.
struct ResponseHeader {
  std::string httpVersion;  // first word of the status line, e.g. "HTTP/1.1"
  int32_t statusCode = -1;
  std::string rawHeader;  // everything before the first "\r\n\r\n"
  std::string contentType;
  std::string lastModified;
  std::string location;
  std::string etag;  // the entity tag, as it stood (resume validator)
  int32_t contentLength = 0;
  bool lengthGiven = false;  // a Content-Length line was there: the body ends after it
  int32_t totalSize = 0;     // whole remote file as far as the header tells, 0 when unknown
  int32_t rangeStart = 0;
};

// A header that has not ended after this many bytes fails the transfer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The open-ended range line "Range: bytes=START- \r\n" (the space before CR LF is part of the
// format) of the probe and of a fresh section.
std::string OpenRange(uint64_t start);

// The closed range "Range: bytes=FROM-LAST \r\n" (LAST included), and with a validator
// "If-Range: VALIDATOR\r\n", so that a file that changed on the server comes whole (200)
// instead of as a range of other bytes: what a resumed section asks for.
std::string ClosedRange(uint64_t from, uint64_t last, const std::string& validator);

// The GET request for `url` with `rangeLines`: "GET TARGET HTTP/1.1", "Host: " and the URL's
// authority (brackets around an IPv6 address, the port when the URL gave one), the fixed lines,
// the range lines. Through an HTTP proxy (`proxy`, plain http only) the request line carries the
// whole URL and the proxy's credentials follow in Proxy-Authorization.
std::string BuildRequest(const Url& url, const std::string& rangeLines,
                         const ProxyServer* proxy = nullptr);

// The CONNECT request that opens a tunnel through `proxy` to the URL's server (host:port), with
// the proxy's credentials.
std::string BuildConnectRequest(const Url& url, const ProxyServer& proxy);

// The status code of a header's status line ("HTTP/1.1 407 ..." gives 407); -1 without one.
int32_t StatusCodeOf(const std::string& rawHeader);

// Fills `header` from the first `pos` bytes of `buffer` ("\r\n\r\n" starts at `pos`). True for
// an acceptable response (status 200 or 206 with sound lengths): `buffer` then holds only the
// body bytes behind the blank line. False otherwise, after writing "Invalid response\n" or
// "Response returned with status code N\n" to standard output. A length or range value that is
// negative or does not fit 32 bits makes a 200/206 response unacceptable ("Invalid response").
bool ParseResponseHeader(ResponseHeader& header, std::string& buffer, size_t pos);

// Writes `text` to standard output in one piece (worker threads share it).
void WriteStdout(const std::string& text);

}  // namespace tamu

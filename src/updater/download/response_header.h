// The HTTP/1.1 wire format of the download engine: the request bytes and the response header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  int32_t totalSize = 0;  // whole remote file as far as the header tells, 0 when unknown
  int32_t rangeStart = 0;
};

// A header that has not ended after this many bytes fails the transfer.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The GET request for `urlPath` on `host` ("name" or "name:port") with the open-ended range
// line "Range: bytes=START- \r\n" (the space before CR LF is part of the format).
// A host text with "https://" in front (see redirect_location.h) sends only "name[:port]".
std::string BuildRequest(const std::string& host, const std::string& urlPath, uint32_t start);

// The request for the rest of a section that a download resumes: the closed range
// "Range: bytes=FROM-LAST \r\n" (LAST included) and "If-Range: VALIDATOR\r\n", so that a
// file that changed on the server comes whole (200) instead of as a range of other bytes.
std::string BuildResumeRequest(const std::string& host, const std::string& urlPath, uint32_t from,
                               uint32_t last, const std::string& validator);

// Fills `header` from the first `pos` bytes of `buffer` ("\r\n\r\n" starts at `pos`). True for
// an acceptable response (status 200 or 206 with sound lengths): `buffer` then holds only the
// body bytes behind the blank line. False otherwise, after writing "Invalid response\n" or
// "Response returned with status code N\n" to standard output. A length or range value that is
// negative or does not fit 32 bits makes a 200/206 response unacceptable ("Invalid response").
bool ParseResponseHeader(ResponseHeader& header, std::string& buffer, size_t pos);

// Writes `text` to standard output in one piece (worker threads share it).
void WriteStdout(const std::string& text);

}  // namespace tamu

#include "updater/download/response_header.h"

#include <algorithm>
#include <cstdio>
#include <mutex>


namespace tamu {
namespace {

constexpr char kContentType[] = "Content-Type:";
constexpr char kLocation[] = "Location:";
constexpr char kContentLength[] = "Content-Length:";
constexpr char kLastModified[] = "Last-Modified:";
constexpr char kContentRange[] = "Content-Range: bytes";
constexpr char kETag[] = "ETag:";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string TrimLeadingSpaces(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// The value after the first `label_len` characters of `line`.
std::string ValueAfter(const std::string& line, size_t label_len) {
  return line.size() > label_len ? line.substr(label_len) : std::string();
}

// Reads a leading decimal integer the way the C library does (white space skipped, an optional
// sign, digits up to the first non-digit; 0 without digits). `ok` turns false when the number is
// negative or does not fit a signed 32-bit value: such a length is never used.
int32_t LeadingInt32(const std::string& s, bool* ok) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t value = 0;
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    digits = true;
    value = value * 10 + (s[i] - '0');
    if (value > INT32_MAX) {
      *ok = false;
      return 0;
    }
  }
  if (!digits) return 0;
  if (negative && value != 0) {
    *ok = false;
    return 0;
  }
  return static_cast<int32_t>(value);
}

// Status code after the first word: the same leading-integer reading, but it has to fit.
int32_t ParseStatus(const std::string& raw, size_t* after) {
  size_t i = 0;
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  while (i < raw.size() && !IsSpace(raw[i])) ++i;  // the version word
  while (i < raw.size() && IsSpace(raw[i])) ++i;
  size_t j = i;
  bool negative = false;
  if (j < raw.size() && (raw[j] == '+' || raw[j] == '-')) negative = raw[j++] == '-';
  int64_t value = 0;
  bool digits = false;
  for (; j < raw.size() && raw[j] >= '0' && raw[j] <= '9'; ++j) {
    digits = true;
    value = value * 10 + (raw[j] - '0');
    if (value > 999999) return *after = j, -1;  // no status is that long; keep the -1
  }
  if (!digits) {
    *after = i;
    return -1;
  }
  *after = j;
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

void WriteStdout(const std::string& text) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

std::string AuthorizationLine(const ProxyServer& proxy) {
  std::string value = proxy.Authorization();
  return value.empty() ? "" : "Proxy-Authorization: " + value + "\r\n";
}

}  // namespace

std::string OpenRange(uint64_t start) { return "Range: bytes=" + std::to_string(start) + "- \r\n"; }

std::string ClosedRange(uint64_t from, uint64_t last, const std::string& validator) {
  std::string r = "Range: bytes=" + std::to_string(from) + "-" + std::to_string(last) + " \r\n";
  if (!validator.empty()) r += "If-Range: " + validator + "\r\n";
  return r;
}

std::string BuildRequest(const Url& url, const std::string& rangeLines,
                         const ProxyServer* proxy) {
  // Through a proxy, plain http names the whole URL; https goes through a tunnel and is asked
  // as usual.
  const bool absolute = proxy && !url.tls;
  const std::string target = absolute ? url.Text() : url.Target();
  const std::string authority = url.Authority();
  std::string r;
  r.reserve(200 + authority.size() + target.size() + rangeLines.size());
  r += "GET ";
  r += target;
  r += " HTTP/1.1\r\n";
  r += "Host: ";
  r += authority;
  r += "\r\n";
  r += "Accept: */*\r\n";
  r += "Pragma: no-cache\r\n";
  r += "Cache-Control: no-cache\r\n";
  r += "Connection: close\r\n";
  if (absolute) r += AuthorizationLine(*proxy);
  r += rangeLines;
  r += "\r\n";
  return r;
}

std::string BuildConnectRequest(const Url& url, const ProxyServer& proxy) {
  const std::string target = url.HostPort();
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
         AuthorizationLine(proxy) + "\r\n";
}

int32_t StatusCodeOf(const std::string& rawHeader) {
  size_t after = 0;
  return ParseStatus(rawHeader, &after);
}

bool ParseResponseHeader(ResponseHeader& header, std::string& buffer, size_t pos) {
  if (pos > buffer.size()) pos = buffer.size();
  header.rawHeader.assign(buffer, 0, pos);
  const std::string& raw = header.rawHeader;

  // Status line: first word, then the number after it.
  {
    size_t i = 0;
    while (i < raw.size() && IsSpace(raw[i])) ++i;
    size_t w = i;
    while (i < raw.size() && !IsSpace(raw[i])) ++i;
    header.httpVersion.assign(raw, w, i - w);
  }
  size_t cursor = 0;
  header.statusCode = ParseStatus(raw, &cursor);

  // Header lines: a line ends at LF, a CR before the LF is not part of it; the first line is
  // the rest of the status line; an empty line ends the header. A line may match several
  // labels; each value is the text after the label's length, counted from the line's start.
  bool lengths_ok = true;
  bool first = true;
  while (cursor <= raw.size()) {
    size_t lf = raw.find('\n', cursor);
    size_t stop = lf == std::string::npos ? raw.size() : lf;
    std::string line(raw, cursor, stop - cursor);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() && !first) break;
    first = false;
    if (line.find(kContentType) != std::string::npos)
      header.contentType = TrimLeadingSpaces(ValueAfter(line, sizeof(kContentType) - 1));
    if (line.find(kLocation) != std::string::npos)
      header.location = TrimLeadingSpaces(ValueAfter(line, sizeof(kLocation) - 1));
    if (line.find(kContentLength) != std::string::npos) {
      header.contentLength =
          LeadingInt32(ValueAfter(line, sizeof(kContentLength) - 1), &lengths_ok);
      header.lengthGiven = true;
      header.totalSize = header.contentLength;
    }
    if (line.find(kETag) != std::string::npos)
      header.etag = TrimLeadingSpaces(ValueAfter(line, sizeof(kETag) - 1));
    if (line.find(kLastModified) != std::string::npos)
      header.lastModified = TrimLeadingSpaces(ValueAfter(line, sizeof(kLastModified) - 1));
    if (line.find(kContentRange) != std::string::npos) {
      std::string v = ValueAfter(line, sizeof(kContentRange) - 1);
      header.rangeStart = LeadingInt32(v.substr(0, v.find('-')), &lengths_ok);
      size_t slash = v.find('/');
      if (slash != std::string::npos) {
        int32_t total = LeadingInt32(v.substr(slash + 1), &lengths_ok);
        if (total != 0) header.totalSize = total;
      }
    }
    if (lf == std::string::npos) break;
    cursor = lf + 1;
  }

  if (header.httpVersion.compare(0, 5, "HTTP/") != 0 || header.httpVersion.size() < 5) {
    WriteStdout("Invalid response\n");
    return false;
  }
  if (header.statusCode == 200 || header.statusCode == 206) {
    if (!lengths_ok) {
      // A length that would wrap or go negative must not size anything.
      WriteStdout("Invalid response\n");
      return false;
    }
    buffer.erase(0, std::min(buffer.size(), pos + 4));
    return true;
  }
  WriteStdout("Response returned with status code " + std::to_string(header.statusCode) + "\n");
  return false;
}

}  // namespace tamu

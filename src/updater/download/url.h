// The package URL as one parsed value (scheme, host, port, path, query), handed from the probe to
// the sections, the signature and the redirects.
//
// Only what the engine fetches is read: http:// and https:// (scheme in any letter case), a host
// name, an IPv4 address or a bracketed IPv6 address ("[2001:db8::5]", no zone id), an optional
// port, a path and a query. A user part, other schemes, control characters and spaces are
// refused, as they would reach another place or the request line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamu {

struct Url {
  bool tls = false;        // https://
  std::string host;        // a name or an address; an IPv6 address without its brackets
  std::string port;        // the digits as written; empty: the scheme's (80, 443)
  std::string path = "/";  // from the first '/' up to the query, never empty
  std::string query;       // after '?', without it (see hasQuery)
  bool hasQuery = false;

  bool ipv6() const { return host.find(':') != std::string::npos; }
  uint16_t PortNumber() const;
  // "host[:port]" as the Host line carries it: brackets around an IPv6 address, the port only
  // when the URL gave one ("[::1]:8080", "example.com").
  std::string Authority() const;
  // "host:port", the port always there: a CONNECT request's target.
  std::string HostPort() const;
  // The request line's target: path, then "?" and the query when there is one.
  std::string Target() const;
  // "https://host[:port]": which server, for logs and the proxy choice.
  std::string Origin() const;
  // The whole URL.
  std::string Text() const;

  bool operator==(const Url&) const = default;
};

// Reads `text` into *url. False with *err saying why (the URL is not changed then).
bool ParseUrl(std::string_view text, Url* url, std::string* err);

// The updater's host text ("name[:port]", or "https://name[:port]" for TLS; see ZipDwCfg) and
// request path (from its first "/") as one URL.
bool UrlFromHostAndPath(const std::string& host, const std::string& urlPath, Url* url,
                        std::string* err);

// Resolves the Location value of a 3xx answer against `*url` and replaces it on success.
// Accepted forms:
//   http://host[:port]/path     another server (the scheme in any letter case), unless the
//                               current URL is https: TLS is never given up for plain HTTP
//   https://host[:port]/path    another server over TLS
//   //host[:port]/path          another server, same scheme
//   /path                       the same server and port
//   path                        relative to the folder of the current path
// The host may be an IPv6 address in brackets. The fragment ("#...") is dropped; it is never
// sent. Refused, with *err saying why and *url untouched: a value with control characters or
// spaces, another scheme, an empty or invalid host or port, and an absolute location without a
// path.
bool ResolveRedirect(const std::string& location, Url* url, std::string* err);

// The same URL with `suffix` put at the end of its path, the query kept:
// ".../2.1.zip?v=7" + ".sig" gives ".../2.1.zip.sig?v=7". The signature lies there (and files
// fetched beside the package the same way).
Url WithPathSuffix(const Url& url, std::string_view suffix);

}  // namespace tamu

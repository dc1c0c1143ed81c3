// Where a redirect leads: the Location value of a 3xx answer resolved against the host and path
// that were asked for.
#pragma once

#include <string>

namespace tamu {

// The host text names a server and how to reach it: "name[:port]" is plain HTTP (port 80),
// "https://name[:port]" is HTTP over TLS (port 443). Redirects rewrite it, scheme included.
constexpr char kHttpsPrefix[] = "https://";

struct HostParts {
  bool tls = false;
  std::string name;       // what is resolved, and the name the certificate must carry
  std::string port;       // "80" or "443" unless given
  std::string authority;  // "name[:port]" as written: the Host line
};
HostParts SplitHost(const std::string& host);

// "http://name[:port]/path" or "https://name[:port]/path" (scheme in any letter case) into the
// host text and the path ("/" when the URL has none). False for other schemes or no host.
bool SplitUrl(const std::string& url, std::string* host, std::string* urlPath);

// Resolves `location` against the current `*host` ("name" or "name:port") and `*urlPath`, and on
// success replaces both. Accepted forms:
//   http://name[:port]/path     another server (the scheme in any letter case), unless the
//                               current host is https: TLS is never given up for plain HTTP
//   https://name[:port]/path    another server over TLS
//   //name[:port]/path          another server, same scheme
//   /path                       the same server and port
//   path                        relative to the folder of the current path
// The fragment ("#...") is dropped; it is never sent. Refused, with *err saying why and both
// strings untouched: a value with control characters or spaces (they would end up in the request
// line), another scheme, an empty host or port, a host with characters no host name or address
// has, and an absolute location without a path.
bool ResolveRedirect(const std::string& location, std::string* host, std::string* urlPath,
                     std::string* err);

}  // namespace tamu

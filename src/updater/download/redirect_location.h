// Where a redirect leads: the Location value of a 3xx answer resolved against the host and path
// that were asked for.
#pragma once

#include <string>

namespace tamu {

// Resolves `location` against the current `*host` ("name" or "name:port") and `*urlPath`, and on
// success replaces both. Accepted forms:
//   http://name[:port]/path     another server (the scheme in any letter case)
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

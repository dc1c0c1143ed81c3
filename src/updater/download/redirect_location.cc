#include "updater/download/redirect_location.h"

#include <string_view>

#include "common/text_util.h"

namespace tamu {

namespace {

// Letters, digits, '.', '-', '_' in the name; digits after one ':'. No user part, no IPv6
// literal: the connection code splits host and port at the first ':'.
bool ValidHost(std::string_view h, std::string* err) {
  size_t colon = h.find(':');
  std::string_view name = h.substr(0, colon);
  if (name.empty()) {
    *err = "redirect location without a host";
    return false;
  }
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) {
      *err = "redirect location with an invalid host";
      return false;
    }
  }
  if (colon != std::string_view::npos) {
    std::string_view port = h.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535) {
      *err = "redirect location with an invalid port";
      return false;
    }
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

HostParts SplitHost(const std::string& host) {
  HostParts p;
  std::string_view h = host;
  if (StartsWithNoCase(h, kHttpsPrefix)) {
    p.tls = true;
    h.remove_prefix(sizeof(kHttpsPrefix) - 1);
  }
  p.authority = std::string(h);
  size_t colon = h.find(':');
  p.name = std::string(h.substr(0, colon));
  p.port =
      colon == std::string_view::npos ? (p.tls ? "443" : "80") : std::string(h.substr(colon + 1));
  return p;
}

bool SplitUrl(const std::string& url, std::string* host, std::string* urlPath) {
  std::string_view u = url;
  std::string prefix;
  if (StartsWithNoCase(u, "http://")) {
    u.remove_prefix(7);
  } else if (StartsWithNoCase(u, kHttpsPrefix)) {
    u.remove_prefix(sizeof(kHttpsPrefix) - 1);
    prefix = kHttpsPrefix;
  } else {
    return false;
  }
  size_t slash = u.find('/');
  std::string_view authority = u.substr(0, slash);
  if (authority.empty()) return false;
  *host = prefix + std::string(authority);
  *urlPath = slash == std::string_view::npos ? "/" : std::string(u.substr(slash));
  return true;
}

bool ResolveRedirect(const std::string& location, std::string* host, std::string* urlPath,
                     std::string* err) {
  std::string_view loc = location;
  // Trailing blanks belong to the header line, not to the value.
  while (!loc.empty() && (loc.back() == ' ' || loc.back() == '\t')) loc.remove_suffix(1);
  if (loc.empty()) {
    *err = "redirect without a location";
    return false;
  }
  for (unsigned char c : loc) {
    if (c <= 0x20 || c == 0x7f) {
      *err = "redirect location with control characters or spaces";
      return false;
    }
  }
  loc = loc.substr(0, loc.find('#'));

  const HostParts current = SplitHost(*host);
  std::string_view authority_and_path;
  bool absolute = false;
  bool tls = current.tls;  // a scheme-relative location keeps the scheme
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = kHttpsPrefix;
  size_t scheme_end = loc.find(':');
  size_t first_delim = loc.find_first_of("/?");
  if (scheme_end != std::string_view::npos && scheme_end < first_delim) {
    if (StartsWithNoCase(loc, kHttps)) {
      authority_and_path = loc.substr(kHttps.size());
      tls = true;
    } else if (StartsWithNoCase(loc, kHttp)) {
      // Someone who can answer in place of the TLS server must not be able to take the
      // download back to plain HTTP, where anyone on the way can swap the package.
      if (current.tls) {
        *err = "redirect from https:// to http:// refused";
        return false;
      }
      authority_and_path = loc.substr(kHttp.size());
      tls = false;
    } else {
      *err = "redirect to a location that is not http:// or https://";
      return false;
    }
    absolute = true;
  } else if (loc.starts_with("//")) {
    authority_and_path = loc.substr(2);
    absolute = true;
  }

  if (absolute) {
    size_t end = authority_and_path.find_first_of("/?");
    if (!ValidHost(authority_and_path.substr(0, end), err)) return false;
    // "http://h" and "http://h?x" name a server but no path to ask for.
    if (end == std::string_view::npos || authority_and_path[end] != '/') {
      *err = "redirect location without a path";
      return false;
    }
    *host = (tls ? std::string(kHttps) : std::string()) +
            std::string(authority_and_path.substr(0, end));
    *urlPath = std::string(authority_and_path.substr(end));
    return true;
  }
  if (!ValidHost(current.authority, err)) return false;
  if (loc.starts_with("/")) {
    *urlPath = std::string(loc);
    return true;
  }
  // Relative to the folder of the current path (its query left out).
  std::string_view base = std::string_view(*urlPath).substr(0, urlPath->find('?'));
  size_t last = base.rfind('/');
  std::string folder = last == std::string_view::npos ? "/" : std::string(base.substr(0, last + 1));
  *urlPath = folder + std::string(loc);
  return true;
}

}  // namespace tamu

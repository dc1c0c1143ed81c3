#include "updater/download/url.h"

#include <boost/asio/ip/address_v6.hpp>

#include "common/text_util.h"

namespace tamu {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

bool HasControlOrSpace(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// "host[:port]" into its parts. On failure *err says what is wrong ("without a host", "with an
// invalid host", ...), to follow the caller's noun.
bool ParseAuthority(std::string_view a, std::string* host, std::string* port, std::string* err) {
  std::string_view name, rest;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close == std::string_view::npos) {
      *err = "with an invalid host (an IPv6 address without its closing bracket)";
      return false;
    }
    name = a.substr(1, close - 1);
    rest = a.substr(close + 1);
    if (name.find('%') != std::string_view::npos) {
      // A zone id names an interface of this machine; it means nothing to a server.
      *err = "with an IPv6 zone id (" + std::string(name.substr(name.find('%'))) +
             "), which is not supported";
      return false;
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(std::string(name), ec);
    if (ec || name.empty()) {
      *err = "with an invalid host (" + std::string(a.substr(0, close + 1)) +
             " is not an IPv6 address)";
      return false;
    }
    if (!rest.empty() && rest[0] != ':') {
      *err = "with an invalid host";
      return false;
    }
  } else {
    size_t colon = a.find(':');
    name = a.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
    if (name.empty()) {
      *err = "without a host";
      return false;
    }
    for (char c : name) {
      if (!NameChar(c)) {
        *err = "with an invalid host";
        return false;
      }
    }
  }
  std::string_view digits;
  if (!rest.empty()) {
    digits = rest.substr(1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(digits)) > 65535 || std::stoul(std::string(digits)) == 0) {
      *err = "with an invalid port";
      return false;
    }
  }
  *host = std::string(name);
  *port = std::string(digits);
  return true;
}

// "path?query" (the path starting with '/') into the URL.
void SetTarget(std::string_view target, Url* url) {
  size_t q = target.find('?');
  url->path = std::string(target.substr(0, q));
  if (url->path.empty()) url->path = "/";
  url->hasQuery = q != std::string_view::npos;
  url->query = url->hasQuery ? std::string(target.substr(q + 1)) : std::string();
}

}  // namespace

uint16_t Url::PortNumber() const {
  if (port.empty()) return tls ? 443 : 80;
  return static_cast<uint16_t>(std::stoul(port));
}

std::string Url::Authority() const {
  std::string a = ipv6() ? "[" + host + "]" : host;
  if (!port.empty()) a += ":" + port;
  return a;
}

std::string Url::HostPort() const {
  return (ipv6() ? "[" + host + "]" : host) + ":" + std::to_string(PortNumber());
}

std::string Url::Target() const { return hasQuery ? path + "?" + query : path; }

std::string Url::Origin() const { return std::string(tls ? kHttps : kHttp) + Authority(); }

std::string Url::Text() const { return Origin() + Target(); }

bool ParseUrl(std::string_view text, Url* url, std::string* err) {
  Url u;
  if (StartsWithNoCase(text, kHttp)) {
    text.remove_prefix(kHttp.size());
  } else if (StartsWithNoCase(text, kHttps)) {
    text.remove_prefix(kHttps.size());
    u.tls = true;
  } else {
    *err = "URL is not http:// or https://";
    return false;
  }
  if (HasControlOrSpace(text)) {
    *err = "URL with control characters or spaces";
    return false;
  }
  size_t end = text.find_first_of("/?");
  std::string why;
  if (!ParseAuthority(text.substr(0, end), &u.host, &u.port, &why)) {
    *err = "URL " + why;
    return false;
  }
  SetTarget(end == std::string_view::npos ? std::string_view("/") : text.substr(end), &u);
  *url = std::move(u);
  return true;
}

bool UrlFromHostAndPath(const std::string& host, const std::string& urlPath, Url* url,
                        std::string* err) {
  // The path must start the target: without a "/" in the URL the host text is empty and the
  // whole rest is the path, which names no server.
  if (host.empty() || !urlPath.starts_with("/")) {
    *err = "URL without a host";
    return false;
  }
  bool tls = StartsWithNoCase(host, kHttps);
  return ParseUrl((tls ? "" : std::string(kHttp)) + host + urlPath, url, err);
}

bool ResolveRedirect(const std::string& location, Url* url, std::string* err) {
  std::string_view loc = location;
  // Trailing blanks belong to the header line, not to the value.
  while (!loc.empty() && (loc.back() == ' ' || loc.back() == '\t')) loc.remove_suffix(1);
  if (loc.empty()) {
    *err = "redirect without a location";
    return false;
  }
  if (HasControlOrSpace(loc)) {
    *err = "redirect location with control characters or spaces";
    return false;
  }
  loc = loc.substr(0, loc.find('#'));

  Url next = *url;
  std::string_view authority_and_path;
  bool absolute = false;
  size_t scheme_end = loc.find(':');
  size_t first_delim = loc.find_first_of("/?");
  if (scheme_end != std::string_view::npos && scheme_end < first_delim) {
    if (StartsWithNoCase(loc, kHttps)) {
      authority_and_path = loc.substr(kHttps.size());
      next.tls = true;
    } else if (StartsWithNoCase(loc, kHttp)) {
      // Someone who can answer in place of the TLS server must not be able to take the
      // download back to plain HTTP, where anyone on the way can swap the package.
      if (url->tls) {
        *err = "redirect from https:// to http:// refused";
        return false;
      }
      authority_and_path = loc.substr(kHttp.size());
      next.tls = false;
    } else {
      *err = "redirect to a location that is not http:// or https://";
      return false;
    }
    absolute = true;
  } else if (loc.starts_with("//")) {
    authority_and_path = loc.substr(2);  // a scheme-relative location keeps the scheme
    absolute = true;
  }

  if (absolute) {
    size_t end = authority_and_path.find_first_of("/?");
    std::string why;
    if (!ParseAuthority(authority_and_path.substr(0, end), &next.host, &next.port, &why)) {
      *err = "redirect location " + why;
      return false;
    }
    // "http://h" and "http://h?x" name a server but no path to ask for.
    if (end == std::string_view::npos || authority_and_path[end] != '/') {
      *err = "redirect location without a path";
      return false;
    }
    SetTarget(authority_and_path.substr(end), &next);
  } else if (loc.starts_with("/")) {
    SetTarget(loc, &next);
  } else {
    // Relative to the folder of the current path (its query left out).
    size_t last = url->path.rfind('/');
    SetTarget(url->path.substr(0, last + 1) + std::string(loc), &next);
  }
  *url = std::move(next);
  return true;
}

Url WithPathSuffix(const Url& url, std::string_view suffix) {
  Url u = url;
  u.path += suffix;
  return u;
}

}  // namespace tamu

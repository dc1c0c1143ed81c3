#include "updater/download/proxy_choice.h"

#include <easylogging++.h>
#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>

#include "common/text_util.h"
#include "platform/environment.h"
#include "platform/system_proxy.h"

namespace tamu {
namespace {

// How long the desktop's answer may take (a PAC script behind it can be slow or hang).
constexpr std::chrono::milliseconds kDesktopLookupLimit{5000};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' followed by two hex digits becomes one byte, e.g. "a%40b" gives "a@b"; any other '%' is
// kept as it is.
std::string PercentDecode(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && HexValue(v[i + 1]) >= 0 && HexValue(v[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(v[i + 1]) * 16 + HexValue(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(text::AsciiLower(static_cast<unsigned char>(c)));
  return out;
}

// A proxy URI from the desktop without its user part, for messages.
std::string WithoutCredentials(const std::string& uri) {
  size_t scheme = uri.find("://");
  size_t at = uri.rfind('@');
  if (scheme == std::string::npos || at == std::string::npos || at < scheme) return uri;
  return uri.substr(0, scheme + 3) + uri.substr(at + 1);
}

// Whether `host` lies in the network "address/bits".
bool InNetwork(const boost::asio::ip::address& host, std::string_view network) {
  size_t slash = network.find('/');
  boost::system::error_code ec;
  auto net = boost::asio::ip::make_address(std::string(network.substr(0, slash)), ec);
  std::string_view bits_text = network.substr(slash + 1);
  // The prefix length must be 1 to 3 digits and the families must match, so an IPv4 host never
  // matches an IPv6 network.
  if (ec || bits_text.empty() || bits_text.size() > 3 ||
      bits_text.find_first_not_of("0123456789") != std::string_view::npos ||
      net.is_v4() != host.is_v4())
    return false;
  unsigned bits = static_cast<unsigned>(std::stoul(std::string(bits_text)));
  std::vector<unsigned char> a, b;
  if (host.is_v4()) {
    auto x = host.to_v4().to_bytes(), y = net.to_v4().to_bytes();
    a.assign(x.begin(), x.end()), b.assign(y.begin(), y.end());
  } else {
    auto x = host.to_v6().to_bytes(), y = net.to_v6().to_bytes();
    a.assign(x.begin(), x.end()), b.assign(y.begin(), y.end());
  }
  if (bits > a.size() * 8) return false;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

std::string ProxyServer::Text() const {
  return "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

std::string ProxyServer::Authorization() const {
  if (user.empty()) return "";
  const std::string plain = user + ":" + password;
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a closing NUL: "u:p" needs 5, and the
  // resize keeps 4.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return "Basic " + out;
}

bool ParseProxyUrl(std::string_view text, ProxyServer* proxy, std::string* err) {
  size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string scheme = Lower(text.substr(0, scheme_end));
    if (scheme != "http") {
      *err = "proxies of the kind " + scheme + ":// are not supported (only http://)";
      return false;
    }
    text.remove_prefix(scheme_end + 3);
  }
  text = text.substr(0, text.find('/'));
  ProxyServer p;
  // The last '@' ends the user part; the first ':' in it splits user from password, so a password
  // may hold ':'.
  size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = text.substr(0, at);
    size_t colon = userinfo.find(':');
    p.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) p.password = PercentDecode(userinfo.substr(colon + 1));
    text.remove_prefix(at + 1);
  }
  Url u;
  std::string why;
  // Host and port are checked by the URL parser, by handing it an http URL built around them.
  if (!ParseUrl("http://" + std::string(text) + "/", &u, &why)) {
    // "URL without a host" -> "proxy URL without a host"; the text itself stays out.
    *err = "proxy " + why;
    return false;
  }
  p.host = u.host;
  if (!u.port.empty()) p.port = u.PortNumber();
  *proxy = std::move(p);
  return true;
}

bool NoProxyMatches(std::string_view list, const Url& url) {
  std::string host = Lower(url.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(host, ec);
  const bool isAddress = !ec;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    std::string_view entry = list.substr(i, end == std::string_view::npos ? list.npos : end - i);
    i = end == std::string_view::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A bracketed entry is an IPv6 address, optionally with a network after the bracket:
    // "[fd00::]/8" is tested as fd00::/8, while "[::1]" becomes ::1 and anything after its bracket
    // is dropped.
    if (entry.size() > 2 && entry.front() == '[') {
      size_t close = entry.find(']');
      if (close != std::string_view::npos) {
        std::string unbracketed = std::string(entry.substr(1, close - 1));
        unbracketed += entry.substr(close + 1);  // "[fd00::]/8"
        if (isAddress && unbracketed.find('/') != std::string::npos) {
          if (InNetwork(address, unbracketed)) return true;
          continue;
        }
        entry = std::string_view(entry).substr(1, close - 1);
      }
    }
    if (isAddress) {
      if (entry.find('/') != std::string_view::npos) {
        if (InNetwork(address, entry)) return true;
        continue;
      }
      auto other = boost::asio::ip::make_address(std::string(entry), ec);
      if (!ec && other == address) return true;
      continue;
    }
    std::string name = Lower(entry);
    while (!name.empty() && name.front() == '.') name.erase(0, 1);
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) continue;
    // Names match exactly or as a suffix on a dot: "corp.lan" and ".corp.lan" both match
    // "a.corp.lan" but not "xcorp.lan".
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.'))
      return true;
  }
  return false;
}

bool RouteFromEnvironment(const Url& url, const EnvironmentLookup& env, ProxyRoute* route) {
  // Returns false, leaving the decision to the desktop, only when none of these five variables is
  // set.
  bool any = false;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    any = any || !env(name).empty();
  if (!any) return false;
  ProxyRoute r;
  // Only the first non-empty list is tried; a match returns r with only its source set.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    std::string list = env(name);
    if (list.empty()) continue;
    if (NoProxyMatches(list, url)) {
      r.source = name;
      *route = r;
      return true;
    }
    break;  // the lower-case form wins, as in curl
  }
  std::vector<const char*> names;
  if (url.tls)
    names = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  else
    names = {"http_proxy", "all_proxy", "ALL_PROXY"};
  // The first non-empty name for the URL's scheme wins; a value that does not parse still ends the
  // search, as a route carrying the error.
  for (const char* name : names) {
    std::string value = env(name);
    if (value.empty()) continue;
    r.source = name;
    std::string err;
    if (ParseProxyUrl(value, &r.server, &err)) {
      r.direct = false;
    } else {
      r.error = "the proxy in " + std::string(name) + " cannot be used: " + err;
    }
    *route = r;
    return true;
  }
  r.source = std::string("the environment names none for ") + (url.tls ? "https://" : "http://");
  *route = r;
  return true;
}

ProxyRoute RouteFromDesktop(const std::vector<std::string>& proxies) {
  ProxyRoute r;
  r.source = "the desktop's settings";
  std::string unusable;
  for (const std::string& p : proxies) {
    if (p == "direct://") return r;
    std::string err;
    if (Lower(p.substr(0, 7)) == "http://" && ParseProxyUrl(p, &r.server, &err)) {
      r.direct = false;
      return r;
    }
    unusable += (unusable.empty() ? "" : ", ") + WithoutCredentials(p);
  }
  if (!unusable.empty())
    r.error = "the desktop's settings name only proxies this updater cannot use: " + unusable;
  return r;
}

ProxyRoute ProxyResolver::For(const Url& url) {
  const std::string origin = url.Origin();
  const std::string key = std::string(url.tls ? "s " : "  ") + Lower(url.host) + " " +
                          std::to_string(url.PortNumber());
  // The lock is held through the whole lookup, desktop query included, so concurrent callers wait
  // and the first answer for a key is the one cached and logged.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = routes_.find(key);
  if (found != routes_.end()) return found->second;
  ProxyRoute route;
  if (disabled_) {
    route.source = "proxies turned off";
  } else if (!RouteFromEnvironment(url, platform::EnvironmentValue, &route)) {
    std::vector<std::string> proxies;
    std::string err;
    if (platform::DesktopProxiesFor(url.Text(), kDesktopLookupLimit, &proxies, &err)) {
      route = RouteFromDesktop(proxies);
    } else {
      // Settings that cannot be read are no reason to fail: the network may need none.
      route.source = "the desktop's settings could not be read: " + err;
    }
  }
  if (!route.error.empty())
    LOG(ERROR) << "proxy for " << origin << " cannot be used: " << route.error;
  else if (route.direct)
    LOG(INFO) << "no proxy for " << origin << " (" << route.source << ")";
  else
    LOG(INFO) << "proxy for " << origin << ": " << route.server.Text() << " (" << route.source
              << ")";
  // Routes with errors are cached too, so each origin is looked up and logged once.
  routes_[key] = route;
  return route;
}

void ProxyResolver::SetDisabled(bool disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  disabled_ = disabled;
  routes_.clear();
}

void ProxyResolver::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.clear();
}

}  // namespace tamu

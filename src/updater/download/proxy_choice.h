// Which proxy, if any, a request for a URL goes through: the system's settings, read the way
// other programs on the machine read them.
//
// The environment comes first, in curl's conventions: `https_proxy` / `HTTPS_PROXY` for https://
// URLs, `http_proxy` for http:// (lower case only, as curl: a CGI program gets HTTP_PROXY from a
// request's "Proxy:" header), then `all_proxy` / `ALL_PROXY`; `no_proxy` / `NO_PROXY` lists
// host names, domain suffixes (".example.com" and "example.com" both match a.example.com and
// example.com), IPv4 and IPv6 addresses (bracketed or not) and networks ("10.0.0.0/8",
// "fd00::/8"), separated by commas or blanks; "*" alone turns proxies off. When none of the
// proxy variables is set, the desktop's settings decide (platform/system_proxy.h: GIO's proxy
// resolver), so a machine without any desktop is served by the environment alone.
//
// A proxy URL is [http://][user[:password]@]host[:port][/] (port 1080 when none is given, as in
// curl); the user and password are percent-decoded and sent as Basic credentials. They are
// never written to a log: every text here names a proxy by scheme, host and port only.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "updater/download/url.h"

namespace tamu {

struct ProxyServer {
  std::string host;  // a name or an address (IPv6 without brackets)
  uint16_t port = 1080;
  std::string user, password;  // decoded; empty user: no credentials

  // "http://host:port", never with the credentials: how logs and errors name the proxy.
  std::string Text() const;
  // The value of a Proxy-Authorization line ("Basic ..."), "" without credentials.
  std::string Authorization() const;
};

// How requests for one URL travel.
struct ProxyRoute {
  bool direct = true;
  ProxyServer server;  // when not direct
  std::string source;  // what decided: "https_proxy", "no_proxy", "the desktop's settings", ...
  // Set: the settings name a proxy that cannot be used; requests fail with this text rather
  // than going around the proxy the user configured.
  std::string error;
};

// Reads a proxy URL. False with *err when it is not one (the text is not repeated in *err: it
// may hold a password).
bool ParseProxyUrl(std::string_view text, ProxyServer* proxy, std::string* err);

// Whether `list` (a no_proxy value) names the host of `url`.
bool NoProxyMatches(std::string_view list, const Url& url);

// The environment's variables, "" for one that is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// The environment's route for `url`; false when the environment names no proxy at all (none of
// http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY is set), and the desktop decides.
bool RouteFromEnvironment(const Url& url, const EnvironmentLookup& env, ProxyRoute* route);

// The route from the proxies the desktop names for a URL, best first ("direct://",
// "http://host:port", "socks5://..."): the first direct or HTTP one. Only kinds this engine
// cannot speak: an error naming them.
ProxyRoute RouteFromDesktop(const std::vector<std::string>& proxies);

// The routes of one download, each decided once per server (scheme, host, port) and logged once:
// "proxy for https://h:8443: http://p:3128 (https_proxy)", "no proxy for ... (no_proxy)".
class ProxyResolver {
 public:
  ProxyRoute For(const Url& url);
  // Every request goes straight to its server (update-fetch --no-proxy).
  void SetDisabled(bool disabled);
  // Forgets the routes decided so far: the next download reads the settings again.
  void Forget();

 private:
  std::mutex mutex_;
  bool disabled_ = false;
  std::map<std::string, ProxyRoute> routes_;
};

}  // namespace tamu

// The proxies the desktop's settings name for a URL.
#ifndef QORU_PLATFORM_SYSTEM_PROXY_H_
#define QORU_PLATFORM_SYSTEM_PROXY_H_

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// The proxies for `url`, best first, as URIs ("direct://", "http://host:port",
// "socks5://host:port"), from GIO's default proxy resolver: GNOME's settings (through
// glib-networking), libproxy's sources (KDE, PAC scripts, the environment) or the portal inside
// a sandbox, whichever the machine has; without any of them, "direct://". False with *err when
// the lookup failed or gave no answer within `limit` (it is then left to finish on its own).
bool DesktopProxiesFor(const std::string& url, std::chrono::milliseconds limit,
                       std::vector<std::string>* proxies, std::string* err);

}  // namespace platform

#endif  // QORU_PLATFORM_SYSTEM_PROXY_H_

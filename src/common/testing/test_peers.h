// Real network peers for integration tests: nginx on a loopback port of its own and the
// fault-injecting HTTP server, both started as testsupport::Child (they end with the test).
#ifndef QORU_COMMON_TESTING_TEST_PEERS_H_
#define QORU_COMMON_TESTING_TEST_PEERS_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/test_support.h"

namespace testsupport {

// Whether something accepts connections on 127.0.0.1:`port` (`ipv6`: on [::1]:`port`).
bool CanConnect(unsigned short port, bool ipv6 = false);

// Whether this machine has an IPv6 loopback: a socket can listen on ::1 and be reached there.
bool Ipv6LoopbackWorks();

// This process's environment with the private home and XDG folders below `top`
// (see PrivateXdgEnv): the environment to pass as ChildOptions::env.
std::map<std::string, std::string> ProgramEnv(const std::filesystem::path& top);

struct NginxOptions {
  // The access log's format (a quoted nginx log_format string); empty: nginx's default.
  std::string access_log_format;
  // Directives added inside the server block, e.g. "location /slow/ { limit_rate 64k; }".
  std::string server_extra;
  // Folders created below the document root.
  std::vector<std::string> dirs;
  // Both set: the server speaks TLS with this certificate (chain) and key, and url() is https.
  std::string tls_cert, tls_key;
  // Listen on [::1] only instead of 127.0.0.1; host() is then "[::1]:PORT".
  bool ipv6 = false;
};

// nginx on a loopback port with its own prefix, configuration and document root. One process
// (no master, no daemon), so it runs the same as root and as any other user, and ending it leaves
// nothing behind. nginx cannot report a port it picked itself: a port another test took between
// the choice and the bind makes this nginx exit, and the start is tried again on another port
// (the pid file, written only after the bind, tells success).
class Nginx {
 public:
  Nginx(const std::filesystem::path& prefix, const NginxOptions& options = {},
        const std::map<std::string, std::string>& env = {});
  ~Nginx() = default;
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return running_; }
  const std::filesystem::path& root() const { return root_; }
  std::string host() const {
    return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
  }
  std::string url(const std::string& path) const {
    return (tls_ ? "https://" : "http://") + host() + path;
  }
  unsigned short port() const { return port_; }
  std::string accessLog() const;

 private:
  std::filesystem::path prefix_, root_;
  unsigned short port_ = 0;
  bool tls_ = false;
  bool ipv6_ = false;
  bool running_ = false;
  Child child_;
};

// tinyproxy (Debian's tinyproxy-bin) on a loopback port with its own configuration and log, in
// the foreground. With a user and password it demands them (Basic). Like Nginx, a port taken
// between the choice and the bind makes it end, and the start is tried again on another port.
class TinyProxy {
 public:
  TinyProxy(const std::filesystem::path& prefix, const std::string& user = "",
            const std::string& password = "");
  bool running() const { return running_; }
  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT", without credentials.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests it saw, "METHOD TARGET" each ("GET http://h:p/x", "CONNECT h:p"), in order.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path prefix_;
  unsigned short port_ = 0;
  bool running_ = false;
  Child child_;
};

// The fault-injecting server (FAULT_SERVER) with one scenario, serving a file of `size` bytes;
// it binds port 0 and reports the port it got. Remembers the requests it saw ("PATH START").
class FaultServer {
 public:
  // `extra_args` follow the scenario and size (e.g. "--tls", CERT, KEY).
  FaultServer(const std::string& program, const std::string& scenario, uint64_t size,
              const std::map<std::string, std::string>& env = {},
              const std::vector<std::string>& extra_args = {});
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + host() + path; }
  // The requests so far, after a moment for the last lines to arrive.
  std::vector<std::string> requests();
  // How many requests it has seen so far.
  int request_count() const { return count_; }

 private:
  Child child_;
  unsigned short port_ = 0;
  std::thread reader_;
  std::mutex m_;
  std::vector<std::string> requests_;
  std::atomic<int> count_{0};
};

}  // namespace testsupport

#endif  // QORU_COMMON_TESTING_TEST_PEERS_H_

// Real network peers for integration tests: nginx on a free loopback port and the
// fault-injecting HTTP server, both run with boost::process (kept apart from test_support so
// that unit tests do not need Boost).
#ifndef QORU_COMMON_TESTING_TEST_PEERS_H_
#define QORU_COMMON_TESTING_TEST_PEERS_H_

#include <utility>  // before Boost.Asio, which needs std::exchange

#include <atomic>
#include <boost/process.hpp>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A loopback port nobody listens on at the moment of asking.
unsigned short FreePort();
// Whether something accepts connections on 127.0.0.1:`port`.
bool CanConnect(unsigned short port);

// This process's environment with the private home and XDG folders below `top`
// (see PrivateXdgEnv).
boost::process::environment ProgramEnv(const std::filesystem::path& top);

struct NginxOptions {
  // The access log's format (a quoted nginx log_format string); empty: nginx's default.
  std::string access_log_format;
  // Directives added inside the server block, e.g. "location /slow/ { limit_rate 64k; }".
  std::string server_extra;
  // Folders created below the document root.
  std::vector<std::string> dirs;
};

// nginx on a free loopback port with its own prefix, configuration and document root. One
// process (no master, no daemon), so it runs the same as root and as any other user, and ending
// it leaves nothing behind.
class Nginx {
 public:
  Nginx(const std::filesystem::path& prefix, const NginxOptions& options = {},
        const boost::process::environment& env = boost::this_process::environment());
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return CanConnect(port_); }
  const std::filesystem::path& root() const { return root_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + host() + path; }
  std::string accessLog() const;

 private:
  std::filesystem::path prefix_, root_;
  unsigned short port_ = 0;
  boost::process::child child_;
};

// The fault-injecting server (FAULT_SERVER) with one scenario, serving a file of `size` bytes;
// remembers the requests it saw ("PATH START").
class FaultServer {
 public:
  FaultServer(const std::string& program, const std::string& scenario, uint64_t size,
              const boost::process::environment& env = boost::this_process::environment());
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
  boost::process::ipstream out_;
  boost::process::child child_;
  unsigned short port_ = 0;
  std::thread reader_;
  std::mutex m_;
  std::vector<std::string> requests_;
  std::atomic<int> count_{0};
};

}  // namespace testsupport

#endif  // QORU_COMMON_TESTING_TEST_PEERS_H_

/*
 * Starts real loopback servers for integration tests and checks whether ports are reachable. Nginx
 * and TinyProxy each write a configuration for a port that was free a moment before, launch the
 * program as a Child, and retry on a new port up to five times when the port is lost before the
 * bind. FaultServer instead reads the port the program prints first; a background thread then
 * collects its "request" lines under a mutex. Proxy variables are removed from this process's
 * environment during static initialization, so children started later inherit none.
 */
#include "common/testing/test_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace testsupport {
namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

sockaddr_in6 Loopback6(unsigned short port) {
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  return addr;
}

// The programs and the download engine follow the system's proxy settings (the environment
// first). The tests reach their own loopback peers directly unless a test names a proxy itself,
// whatever the machine that runs them has set.
const bool kProxyVariablesCleared = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  return true;
}();

// A port that was free a moment ago; the caller copes with losing it (see Nginx).
unsigned short UnusedPort() {
  // Binds port 0 and returns the port the system gave; the socket closes when held leaves scope,
  // so the port is free but not reserved.
  ClosedPort held;
  return held.port();
}

}  // namespace

// Opens one TCP connection to loopback and closes it at once; a failed socket or a refused connect
// gives false.
bool CanConnect(unsigned short port, bool ipv6) {
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = Loopback(port);
  sockaddr_in6 addr6 = Loopback6(port);
  bool ok = ipv6 ? connect(fd, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0
                 : connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool Ipv6LoopbackWorks() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr = Loopback6(0);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel pick a port, and getsockname reads it back so the connect check targets
  // the socket listening here.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            CanConnect(ntohs(addr.sin6_port), true);
  close(fd);
  return ok;
}

std::map<std::string, std::string> ProgramEnv(const fs::path& top) { return PrivateXdgEnv(top); }

Nginx::Nginx(const fs::path& prefix, const NginxOptions& options,
             const std::map<std::string, std::string>& env)
    : prefix_(prefix), root_(prefix / "html") {
  // TLS needs both certificate and key; either one alone gives plain HTTP.
  tls_ = !options.tls_cert.empty() && !options.tls_key.empty();
  ipv6_ = options.ipv6;
  fs::create_directories(root_);
  for (const std::string& d : options.dirs) fs::create_directories(root_ / d);
  fs::create_directories(prefix / "tmp");
  std::string p = prefix.string();
  // Stops after the first attempt that leaves a running, reachable server, or after five attempts;
  // if all fail, running_ stays false.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    port_ = UnusedPort();
    std::ofstream conf(prefix / "nginx.conf");
    // Pid file, logs and every temp path are placed below the prefix, so nginx writes nothing
    // outside it.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n";
    if (options.access_log_format.empty()) {
      conf << "  access_log " << p << "/access.log;\n";
    } else {
      conf << "  log_format custom " << options.access_log_format << ";\n"
           << "  access_log " << p << "/access.log custom;\n";
    }
    conf << "  client_body_temp_path " << p << "/tmp/body;\n  proxy_temp_path " << p
         << "/tmp/proxy;\n  fastcgi_temp_path " << p << "/tmp/fastcgi;\n  uwsgi_temp_path " << p
         << "/tmp/uwsgi;\n  scgi_temp_path " << p << "/tmp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n    listen " << (ipv6_ ? "[::1]:" : "127.0.0.1:") << port_
         << (tls_ ? " ssl" : "") << ";\n    root "
         << root_.string() << ";\n";
    if (tls_)
      conf << "    ssl_certificate " << options.tls_cert << ";\n    ssl_certificate_key "
           << options.tls_key << ";\n";
    if (!options.server_extra.empty()) conf << "    " << options.server_extra << "\n";
    conf << "  }\n}\n";
    conf.close();
    std::error_code ec;
    // A pid file left by an earlier attempt would satisfy the wait below before this nginx had
    // bound.
    fs::remove(prefix / "nginx.pid", ec);
    ChildOptions o;
    o.env = env;
    // A failed launch ends construction with running_ false; no further attempt is made.
    if (!child_.Start(
            {"/usr/sbin/nginx", "-p", p + "/", "-c", p + "/nginx.conf", "-e", p + "/error.log"}, o))
      return;
    // Bound (pid file written after the listening socket) or ended (port taken).
    WaitUntil([&] { return fs::exists(prefix / "nginx.pid") || !child_.Running(); }, 5s, 10ms);
    // Requires the child to be alive, the pid file to exist and a connection to succeed within
    // five seconds.
    running_ = child_.Running() && fs::exists(prefix / "nginx.pid") &&
               WaitUntil([this] { return CanConnect(port_, ipv6_); }, 5s, 10ms);
  }
}

std::string Nginx::accessLog() const { return ReadFile(prefix_ / "access.log"); }

TinyProxy::TinyProxy(const fs::path& prefix, const std::string& user, const std::string& password)
    : prefix_(prefix) {
  fs::create_directories(prefix);
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    port_ = UnusedPort();
    std::ofstream conf(prefix / "tinyproxy.conf");
    conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 64\n"
         << "LogFile \"" << (prefix / "tinyproxy.log").string() << "\"\nLogLevel Connect\n"
         << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    conf.close();
    std::error_code ec;
    // Removed before each launch so that requests() sees only this run's log.
    fs::remove(prefix / "tinyproxy.log", ec);
    ChildOptions o;
    o.stderr_path = (prefix / "tinyproxy.err").string();
    if (!child_.Start({"/usr/bin/tinyproxy", "-d", "-c", (prefix / "tinyproxy.conf").string()}, o))
      return;
    // Waits for either a connection or the child's exit; running_ is true only if the child is
    // still alive afterwards.
    running_ = WaitUntil([&] { return CanConnect(port_) || !child_.Running(); }, 5s, 10ms) &&
               child_.Running();
  }
}

std::vector<std::string> TinyProxy::requests() const {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(prefix_ / "tinyproxy.log"));
  // "CONNECT   Dec 17 22:53:18.021 [18455]: Request (file descriptor 5): GET http://h/x HTTP/1.1"
  const std::string mark = "): ";
  for (std::string l; std::getline(in, l);) {
    size_t at = l.find("Request (file descriptor ");
    if (at == std::string::npos) continue;
    std::string r = l.substr(l.find(mark, at) + mark.size());
    out.push_back(r.substr(0, r.rfind(' ')));
  }
  return out;
}

FaultServer::FaultServer(const std::string& program, const std::string& scenario, uint64_t size,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& extra_args) {
  ChildOptions o;
  o.env = env;
  o.pipe_stdout = true;
  std::vector<std::string> argv = {program, scenario, "--size", std::to_string(size)};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  if (!child_.Start(argv, o)) return;
  // A duplicate of the pipe's read end gets its own stdio stream, which the reader thread closes;
  // the Child's own descriptor stays separate.
  FILE* out = fdopen(dup(child_.stdout_fd()), "r");
  if (!out) return;
  char word[32];
  unsigned port = 0;
  // The first two words of output are a label and the port; if they do not parse, port_ stays 0.
  if (fscanf(out, "%31s %u", word, &port) == 2) port_ = static_cast<unsigned short>(port);
  reader_ = std::thread([this, out] {
    char* line = nullptr;
    size_t cap = 0;
    for (ssize_t n; (n = getline(&line, &cap, out)) > 0;) {
      std::string l(line, static_cast<size_t>(n));
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      // Only lines starting with "request " are kept, stored without that eight-character prefix.
      if (l.rfind("request ", 0) != 0) continue;
      std::lock_guard<std::mutex> lock(m_);
      requests_.push_back(l.substr(8));
      // count_ is atomic, so request_count() reads it without taking the mutex.
      ++count_;
    }
    free(line);
    fclose(out);
  });
}

FaultServer::~FaultServer() {
  child_.Kill();  // the reader sees the end of the output
  // Joined only after the kill, since the thread ends only at end of file.
  if (reader_.joinable()) reader_.join();
}

std::vector<std::string> FaultServer::requests() {
  std::this_thread::sleep_for(50ms);  // let the last lines arrive
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

}  // namespace testsupport

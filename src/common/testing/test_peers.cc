#include "common/testing/test_peers.h"

#include <boost/asio.hpp>
#include <fstream>

#include "common/testing/test_support.h"

namespace fs = std::filesystem;
namespace bp = boost::process;
using namespace std::chrono_literals;

namespace testsupport {

unsigned short FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

bool CanConnect(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

bp::environment ProgramEnv(const fs::path& top) {
  bp::environment env = boost::this_process::environment();
  for (const auto& [name, value] : PrivateXdgEnv(top)) env[name] = value;
  return env;
}

Nginx::Nginx(const fs::path& prefix, const NginxOptions& options, const bp::environment& env)
    : prefix_(prefix), root_(prefix / "html") {
  fs::create_directories(root_);
  for (const std::string& d : options.dirs) fs::create_directories(root_ / d);
  fs::create_directories(prefix / "tmp");
  port_ = FreePort();
  std::string p = prefix.string();
  std::ofstream conf(prefix / "nginx.conf");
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
       << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root_.string() << ";\n";
  if (!options.server_extra.empty()) conf << "    " << options.server_extra << "\n";
  conf << "  }\n}\n";
  conf.close();
  child_ = bp::child("/usr/sbin/nginx", "-p", p + "/", "-c", p + "/nginx.conf", "-e",
                     p + "/error.log", bp::std_out > bp::null, bp::std_err > bp::null, env);
  WaitUntil([this] { return CanConnect(port_); }, 5s, 50ms);
}

Nginx::~Nginx() {
  std::error_code ec;
  child_.terminate(ec);
}

std::string Nginx::accessLog() const { return ReadFile(prefix_ / "access.log"); }

FaultServer::FaultServer(const std::string& program, const std::string& scenario, uint64_t size,
                         const bp::environment& env)
    : child_(program, scenario, "--size", std::to_string(size), bp::std_out > out_, env) {
  std::string word;
  out_ >> word >> port_;
  reader_ = std::thread([this] {
    for (std::string line; std::getline(out_, line);) {
      if (line.rfind("request ", 0) != 0) continue;
      std::lock_guard<std::mutex> lock(m_);
      requests_.push_back(line.substr(8));
      ++count_;
    }
  });
}

FaultServer::~FaultServer() {
  std::error_code ec;
  child_.terminate(ec);
  reader_.join();
}

std::vector<std::string> FaultServer::requests() {
  std::this_thread::sleep_for(50ms);  // let the last lines arrive
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

}  // namespace testsupport

// fault-http-server SCENARIO [--size N] [--tls CERT_CHAIN_PEM KEY_PEM] [--sig FILE]
//                   [--cut N] [--heal FILE] [--etag]
//
// Serves one generated file of N bytes (default 1000003; byte i is (i * 7 + i / 251) & 0xff) on
// a free loopback port, answering range requests ("Range: bytes=S-", or "S-E", which gets only
// those bytes) in the way the SCENARIO asks for, including the faults an ordinary server never
// shows. Prints "port P" as its first line, then one line "request PATH START" per request. Runs
// until killed.
//
// --sig FILE: a path ending in ".sig" (its query left out) is answered with the bytes of FILE
// instead of the generated file (the package's signature). --etag: every 206 answer carries
// an ETag, so that a client may continue what it got.
//
// It also serves requests in a proxy's absolute form ("GET http://h:p/f"), as a proxy that
// misbehaves the same ways.
//
// With --tls every connection speaks TLS with the given certificate chain (any length: the
// tests hand it a huge one) and key; the scenarios then run over TLS, and these apply:
//   handshake-stall   ok over TLS for the first connection (the probe); every later connection
//                     reads the client's hello and never answers it
//   close-mid-record  ok for the probe; the ranges get their header and some body, then half of
//                     a TLS record, and the connection closes
//   close-notify-behind  ok (for files of a few hundred bytes), each answer in small TLS 1.3
//                     records that end exactly where a client reading the socket 17 KiB at a
//                     time stops, with the close_notify right behind them, all in one write:
//                     the client finds the last bytes and the clean end waiting together
//   no-close-notify   ok, but every answer ends with the TCP connection closed and no
//                     close_notify, as many servers do once a length-delimited body is complete
//
// Scenarios:
//   ok              206 with Content-Length and Content-Range (200 without a range)
//   split-header    like ok, the header written in small pieces, one split inside "\r\n\r\n"
//   redirect        /r* answers 302 to http://127.0.0.1:P/file; other paths like ok
//   redirect-loop   every request answers 302 to http://127.0.0.1:P/loopN
//   redirect-https  302 to https://127.0.0.1:P/file
//   redirect-noslash 302 to http://127.0.0.1:P (no path)
//   redirect-to     /to/VALUE answers 302 with "Location: " + VALUE percent-decoded (so it may
//                   hold any byte, CR included), "{self}" in it replaced by http://127.0.0.1:P;
//                   other paths like ok
//   bare-lf         like ok, but every header line ends with LF alone
//   http10          "HTTP/1.0 200 OK" with Content-Length, honouring the range
//   invalid-status  a status line that is not HTTP
//   no-length       200 without Content-Length and Content-Range
//   length-range    206 Content-Length: 100 then Content-Range: bytes S-(S+99)/N, 100 bytes
//   range-length    the same two lines in the opposite order
//   star-total      Content-Length then Content-Range with total "*"
//   huge-length     Content-Length: 4294967396 (does not fit 32 bits)
//   negative-length Content-Length: -5
//   404-range       404 for the range that starts at N/4*2, ok otherwise
//   416-range       416 for ranges that do not start at 0, ok otherwise
//   no-body         ok for the probe (start 0, first request); header then 8 s of silence for
//                   the ranges, then the body
//   stall           ok for the probe; the ranges get their header and half of their bytes, then
//                   nothing (the connection stays open)
//   trickle         ok for the probe; the ranges get their header, then 1000 bytes a second for
//                   6 s, then nothing (the connection stays open)
//   close-early     closes before the header ends
//   silent          reads the request and never answers
//   endless-header  header lines that never end
//   ignore-range    200 with the whole file from byte 0 for every request
//   drop-half       like ok, with an ETag; but the first four range requests (those after the
//                   first probe) get their header and half of their section, then the
//                   connection closes
//   drop-half-then-200  the same; later requests that carry If-Range get the whole file (200),
//                   as a server whose file changed answers
//   drop-every      like ok, with an ETag; but every answer ends after --cut N body bytes
//                   (default 20000) and the connection closes, until the file named by --heal
//                   exists: a link that drops every connection, then a good one
//   slow-sig        like ok; a ".sig" request is never answered (the connection stays open)
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "common/usage.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string g_scenario;
uint64_t g_size = 1000003;
std::string g_sig;        // --sig: the bytes served for ".sig" paths
uint64_t g_cut = 20000;   // --cut
std::string g_heal;       // --heal
bool g_etag = false;      // --etag
unsigned short g_port = 0;
std::atomic<int> g_requests{0};
std::atomic<int> g_connections{0};
std::mutex g_out;

char ByteAt(uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

std::string Body(uint64_t from, uint64_t to) {
  std::string b;
  b.reserve(to - from);
  for (uint64_t i = from; i < to; ++i) b += ByteAt(i);
  return b;
}

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::cout << line << std::endl;
}

// Writes and ignores errors: the client may go away at any time.
template <typename Stream>
void Send(Stream& s, const std::string& data) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(data), ec);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sends the body in pieces so that large files do not sit in memory twice.
template <typename Stream>
void SendBody(Stream& s, uint64_t from, uint64_t to) {
  const uint64_t piece = 256 * 1024;
  boost::system::error_code ec;
  for (uint64_t at = from; at < to && !ec; at += piece) {
    std::string b = Body(at, std::min(to, at + piece));
    asio::write(s, asio::buffer(b), ec);
  }
}

// The answer to a range from `start` to `end` (exclusive; the file's end by default).
std::string RangeHeader(uint64_t start, uint64_t end = 0) {
  if (end == 0 || end > g_size) end = g_size;
  return "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Length: " +
         std::to_string(end - start) + "\r\nContent-Range: bytes " + std::to_string(start) +
         "-" + std::to_string(end - 1) + "/" + std::to_string(g_size) +
         (g_etag ? "\r\nETag: \"fault-0\"" : "") + "\r\nConnection: close\r\n\r\n";
}

std::string Redirect(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// "%XX" becomes the byte XX; everything else stays.
std::string PercentDecode(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
      out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

template <typename Stream>
void ServeOk(Stream& s, uint64_t start, uint64_t end = 0) {
  if (start >= g_size) {
    Send(s, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  if (end == 0 || end > g_size) end = g_size;
  Send(s, RangeHeader(start, end));
  SendBody(s, start, end);
}

bool Healed() {
  std::error_code ec;
  return !g_heal.empty() && std::filesystem::exists(g_heal, ec);
}

tcp::socket& Raw(tcp::socket& s) { return s; }
tcp::socket& Raw(asio::ssl::stream<tcp::socket&>& s) { return s.next_layer(); }

void EndSending(tcp::socket& s, boost::system::error_code& ec) {
  s.shutdown(tcp::socket::shutdown_send, ec);
}
void EndSending(asio::ssl::stream<tcp::socket&>& s, boost::system::error_code& ec) {
  s.shutdown(ec);  // close_notify: the client sees a clean end of the stream
  ec = {};
  s.next_layer().shutdown(tcp::socket::shutdown_send, ec);
}

// The connection ends without close_notify: the TCP stream closes under the TLS session.
template <typename Stream>
void CloseWithoutNotify(Stream& s) {
  boost::system::error_code ec;
  Raw(s).shutdown(tcp::socket::shutdown_send, ec);
  char buf[4096];
  while (!ec) Raw(s).read_some(asio::buffer(buf), ec);
}

template <typename Stream>
void Handle(Stream& s) {
  std::string req;
  char buf[4096];
  boost::system::error_code ec;
  while (req.find("\r\n\r\n") == std::string::npos) {
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) return;
    req.append(buf, n);
  }
  std::string path = req.substr(4, req.find(' ', 4) - 4);
  uint64_t start = 0, end = 0;  // end: one past a closed range's last byte, 0 when open
  size_t r = req.find("Range: bytes=");
  if (r != std::string::npos) {
    size_t used = 0;
    start = std::stoull(req.substr(r + 13), &used);
    size_t last = r + 13 + used + 1;
    if (last < req.size() && std::isdigit(static_cast<unsigned char>(req[last])))
      end = std::stoull(req.substr(last)) + 1;
  }
  int number = g_requests++;
  Say("request " + path + " " + std::to_string(start));
  const std::string self = "http://127.0.0.1:" + std::to_string(g_port);
  const std::string& sc = g_scenario;
  const std::string file = path.substr(0, path.find('?'));

  if (sc == "slow-sig" && file.ends_with(".sig")) {
    while (!ec) s.read_some(asio::buffer(buf), ec);  // never answered
    return;
  }
  if (!g_sig.empty() && file.ends_with(".sig")) {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(g_sig.size()) +
                "\r\nConnection: close\r\n\r\n" + g_sig);
  } else if (sc == "ok" || sc == "handshake-stall" || sc == "no-close-notify" ||
             sc == "slow-sig") {
    ServeOk(s, start, end);
  } else if (sc == "split-header") {
    std::string h = RangeHeader(start);
    std::string body = Body(start, std::min(g_size, start + 10));
    // Pieces end after "Content-", inside the blank line, and the last one carries body bytes.
    size_t a = h.find("Content-") + 8, b = h.size() - 3;
    Send(s, h.substr(0, a));
    Sleep(30);
    Send(s, h.substr(a, b - a));
    Sleep(30);
    Send(s, h.substr(b) + body);
    Sleep(30);
    SendBody(s, std::min(g_size, start + 10), g_size);
  } else if (sc == "redirect") {
    if (path.compare(0, 2, "/r") == 0)
      Send(s, Redirect(self + "/file"));
    else
      ServeOk(s, start);
  } else if (sc == "redirect-loop") {
    Send(s, Redirect(self + "/loop" + std::to_string(number)));
  } else if (sc == "redirect-https") {
    Send(s, Redirect("https://127.0.0.1:" + std::to_string(g_port) + "/file"));
  } else if (sc == "redirect-noslash") {
    Send(s, Redirect(self));
  } else if (sc == "redirect-to") {
    if (path.compare(0, 4, "/to/") == 0) {
      std::string location = PercentDecode(path.substr(4));
      size_t at = location.find("{self}");
      if (at != std::string::npos) location.replace(at, 6, self);
      Send(s, Redirect(location));
    } else {
      ServeOk(s, start);
    }
  } else if (sc == "bare-lf") {
    std::string h = RangeHeader(start);
    for (size_t at; (at = h.find("\r\n")) != std::string::npos;) h.erase(at, 1);
    Send(s, h);
    SendBody(s, start, g_size);
  } else if (sc == "http10") {
    Send(s, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(g_size - start) + "\r\n\r\n");
    SendBody(s, start, g_size);
  } else if (sc == "invalid-status") {
    Send(s, "HTTX/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  } else if (sc == "no-length") {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n\r\n");
    SendBody(s, start, g_size);
  } else if (sc == "length-range" || sc == "range-length") {
    std::string len = "Content-Length: 100\r\n";
    std::string range = "Content-Range: bytes " + std::to_string(start) + "-" +
                        std::to_string(start + 99) + "/" + std::to_string(g_size) + "\r\n";
    Send(s, "HTTP/1.1 206 Partial Content\r\n" +
                (sc == "length-range" ? len + range : range + len) + "\r\n" +
                Body(start, std::min(g_size, start + 100)));
  } else if (sc == "star-total") {
    Send(s, "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(g_size - start) +
                "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
                std::to_string(g_size - 1) + "/*\r\n\r\n");
    SendBody(s, start, g_size);
  } else if (sc == "huge-length") {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 4294967396\r\n\r\n");
    SendBody(s, 0, 1000);
  } else if (sc == "negative-length") {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n");
  } else if (sc == "404-range") {
    if (start == g_size / 4 * 2)
      Send(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    else
      ServeOk(s, start);
  } else if (sc == "416-range") {
    if (start != 0)
      Send(s, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
    else
      ServeOk(s, start);
  } else if (sc == "no-body") {
    if (number == 0) return ServeOk(s, start);
    Send(s, RangeHeader(start));
    Sleep(8000);
    SendBody(s, start, g_size);
  } else if (sc == "stall") {
    if (number == 0) return ServeOk(s, start);
    Send(s, RangeHeader(start));
    uint64_t section = g_size / 4;
    SendBody(s, start, std::min(g_size, start + section / 2));
    // Hold the connection until the client gives up.
    while (!ec) s.read_some(asio::buffer(buf), ec);
  } else if (sc == "trickle") {
    if (number == 0) return ServeOk(s, start);
    Send(s, RangeHeader(start));
    for (int i = 0; i < 6 && !ec; ++i) {
      SendBody(s, start + i * 1000, start + (i + 1) * 1000);
      Sleep(1000);
    }
    while (!ec) s.read_some(asio::buffer(buf), ec);
  } else if (sc == "silent") {
    while (!ec) s.read_some(asio::buffer(buf), ec);
  } else if (sc == "close-early") {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Len");
  } else if (sc == "endless-header") {
    Send(s, "HTTP/1.1 200 OK\r\n");
    std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    for (int i = 0; i < 10000 && !ec; ++i) asio::write(s, asio::buffer(line), ec);
  } else if (sc == "drop-every") {
    if (start >= g_size) return ServeOk(s, start);
    uint64_t stop = end == 0 || end > g_size ? g_size : end;
    std::string h = RangeHeader(start, stop);
    h.insert(h.size() - 2, "ETag: \"fault-1\"\r\n");
    Send(s, h);
    if (Healed()) {
      SendBody(s, start, stop);
    } else {
      SendBody(s, start, std::min(stop, start + g_cut));
      Raw(s).close(ec);
      return;
    }
  } else if (sc == "drop-half" || sc == "drop-half-then-200") {
    std::string h = RangeHeader(start);
    h.insert(h.size() - 2, "ETag: \"fault-1\"\r\n");
    bool ifRange = req.find("\r\nIf-Range: ") != std::string::npos;
    if (number >= 1 && number <= 4) {
      Send(s, h);
      SendBody(s, start, std::min(g_size, start + g_size / 8));
      Raw(s).close(ec);
      return;
    }
    if (ifRange && sc == "drop-half-then-200") {
      Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(g_size) +
                  "\r\nETag: \"fault-2\"\r\n\r\n");
      SendBody(s, 0, g_size);
    } else {
      Send(s, h);
      SendBody(s, start, g_size);
    }
  } else if (sc == "close-mid-record") {
    if (number == 0) return ServeOk(s, start);
    Send(s, RangeHeader(start));
    SendBody(s, start, std::min(g_size, start + 1000));
    // An application-data record header announcing 16 KiB, and only part of the record.
    std::string partial("\x17\x03\x03\x40\x00", 5);
    partial += std::string(100, '\x5a');
    asio::write(Raw(s), asio::buffer(partial), ec);
    Raw(s).close(ec);
    return;
  } else if (sc == "ignore-range") {
    Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(g_size) + "\r\n\r\n");
    SendBody(s, 0, g_size);
  } else {
    Send(s, "HTTP/1.1 500 Unknown Scenario\r\nContent-Length: 0\r\n\r\n");
  }
  if (sc == "no-close-notify") return CloseWithoutNotify(s);
  EndSending(s, ec);
  // Let the client read what was sent before the socket closes.
  while (!ec) s.read_some(asio::buffer(buf), ec);
}

// The close-notify-behind scenario, in plain OpenSSL on the socket: its records are made in
// memory, so their sizes are known before anything is sent, and the close_notify goes out without
// waiting for the client's.
void ServeCloseNotifyBehind(tcp::socket& s, asio::ssl::context& tls) {
  // What the client's TLS layer reads from the socket at most at once (Boost.Asio's buffer).
  constexpr size_t kClientRead = 17 * 1024;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls.native_handle()), SSL_free);
  if (!ssl) return;
  SSL_set_min_proto_version(ssl.get(), TLS1_3_VERSION);
  SSL_set_num_tickets(ssl.get(), 0);  // nothing of its own between the handshake and the answer
  SSL_set_fd(ssl.get(), s.native_handle());
  if (SSL_accept(ssl.get()) != 1) return;
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl.get(), buf, sizeof buf);
    if (n <= 0) return;
    req.append(buf, static_cast<size_t>(n));
  }
  uint64_t start = 0;
  size_t r = req.find("Range: bytes=");
  if (r != std::string::npos) start = std::stoull(req.substr(r + 13));
  g_requests++;
  Say("request " + req.substr(4, req.find(' ', 4) - 4) + " " + std::to_string(start));
  start = std::min(start, g_size);
  std::string header = RangeHeader(start);
  const std::string body = Body(start, g_size);

  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return;
  SSL_set0_wbio(ssl.get(), out);
  auto written = [&] {
    char* p = nullptr;
    return static_cast<size_t>(BIO_get_mem_data(out, &p));
  };
  // The first byte alone shows a record's overhead; a filler header line then makes the answer
  // (A bytes, in R records: A + R * overhead on the wire) fill kClientRead exactly.
  if (SSL_write(ssl.get(), header.data(), 1) != 1) return;
  const size_t overhead = written() - 1;
  std::string filler;
  if (header.size() + 12 + body.size() >= kClientRead / 2) {
    Say("close-notify-behind: the file is too large");
    return;
  }
  for (;; filler += 'x') {
    size_t a = header.size() + 12 + filler.size() + body.size();
    if (a * (overhead + 1) >= kClientRead && (kClientRead - a) % overhead == 0) break;
  }
  header.insert(header.size() - 2, "X-Filler: " + filler + "\r\n");
  const std::string answer = header + body;
  const size_t records = (kClientRead - answer.size()) / overhead;
  size_t at = 1;
  for (size_t i = 1; i + 1 < records; ++i, ++at)
    if (SSL_write(ssl.get(), answer.data() + at, 1) != 1) return;
  if (SSL_write(ssl.get(), answer.data() + at, static_cast<int>(answer.size() - at)) <= 0) return;
  if (written() != kClientRead)
    Say("close-notify-behind: records fill " + std::to_string(written()));
  SSL_shutdown(ssl.get());

  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(data, static_cast<size_t>(n)), ec);
  // Let the client read what was sent before the socket closes.
  while (!ec) s.read_some(asio::buffer(buf), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const char kUsage[] =
      "usage: fault-http-server SCENARIO [--size N] [--tls CHAIN KEY] [--sig FILE] [--cut N]"
      " [--heal FILE] [--etag]\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc < 2) return usage::Bad(kUsage);
  g_scenario = argv[1];
  std::string cert, key;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage::Bad(kUsage));
      return argv[++i];
    };
    if (a == "--etag") {
      g_etag = true;
    } else if (a == "--size") {
      g_size = std::stoull(value());
    } else if (a == "--cut") {
      g_cut = std::stoull(value());
    } else if (a == "--heal") {
      g_heal = value();
    } else if (a == "--sig") {
      std::ifstream in(value(), std::ios::binary);
      g_sig.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (a == "--tls") {
      cert = value();
      key = value();
    } else {
      return usage::Bad(kUsage);
    }
  }
  std::unique_ptr<asio::ssl::context> tls;
  if (!cert.empty()) {
    tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // The whole chain as given, however long: a client must refuse an oversized one itself.
    tls->use_certificate_chain_file(cert);
    tls->use_private_key_file(key, asio::ssl::context::pem);
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  g_port = acceptor.local_endpoint().port();
  Say("port " + std::to_string(g_port));
  for (;;) {
    tcp::socket s(io);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    if (ec) continue;
    std::thread([s = std::move(s), &tls]() mutable {
      if (!tls) return Handle(s);
      int connection = g_connections++;
      char buf[4096];
      boost::system::error_code ec;
      if (g_scenario == "close-notify-behind") return ServeCloseNotifyBehind(s, *tls);
      if (g_scenario == "handshake-stall" && connection > 0) {
        while (!ec) s.read_some(asio::buffer(buf), ec);  // the hello is never answered
        return;
      }
      asio::ssl::stream<tcp::socket&> ss(s, *tls);
      ss.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) Handle(ss);
    }).detach();
  }
}

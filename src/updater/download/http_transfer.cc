#include "updater/download/http_transfer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>


namespace tamu {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A TLS read gathers records that have already arrived up to this much, so that a chunk is more
// than one record (at most 16 KiB) and the per-chunk work stays small next to the bytes.
constexpr size_t kTlsGather = 256 * 1024;

}  // namespace

std::shared_ptr<ssl::context> MakeTlsContext(const std::string& extraCaFile, std::string* err) {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  error_code ec;
  // The system's store: OpenSSL's default file and folder, or SSL_CERT_FILE / SSL_CERT_DIR.
  context->set_default_verify_paths(ec);
  if (!extraCaFile.empty()) {
    context->load_verify_file(extraCaFile, ec);
    if (ec) {
      *err = "cannot use CA file " + extraCaFile + ": " + ec.message();
      return nullptr;
    }
  }
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

HttpTransfer::HttpTransfer() : socket_(io_), resolver_(io_), deadline_(io_) {}

HttpTransfer::~HttpTransfer() { CloseNow(); }

void HttpTransfer::CloseNow() {
  error_code ignored;
  resolver_.cancel();
  // Closing the socket under the TLS stream ends its operations too; no close_notify is sent:
  // the transfer is being abandoned.
  socket_.close(ignored);
}

void HttpTransfer::Abort() {
  aborted_ = true;
  // The socket belongs to the transfer's own thread; closing it there (as a posted handler run
  // by the blocked operation's loop) cancels that operation without touching the socket from two
  // threads.
  asio::post(io_, [this] { CloseNow(); });
}

void HttpTransfer::SetDeadline(std::chrono::milliseconds timeout) {
  deadline_.expires_after(timeout);
  deadline_.async_wait([this](const error_code& ec) {
    if (ec) return;  // cancelled
    aborted_ = true;
    CloseNow();
  });
}

// Starts one asynchronous operation and runs this transfer's loop until it has completed; handlers
// posted by Abort() and the deadline run in the same loop.
template <typename Start>
error_code HttpTransfer::Await(Start start, size_t* n) {
  bool done = false;
  error_code result;
  if (aborted_) return asio::error::operation_aborted;
  start([&](const error_code& ec, size_t k) {
    result = ec;
    if (n) *n = k;
    done = true;
  });
  io_.restart();
  while (!done) {
    if (io_.run_one() == 0) io_.restart();
  }
  if (aborted_ && (result || (n && *n == 0))) return asio::error::operation_aborted;
  return result;
}

HttpTransfer::Status HttpTransfer::Open(const Url& url, const ProxyRoute& route,
                                        const std::string& rangeLines, std::string* body,
                                        std::string* err) {
  header_ = ResponseHeader();
  held_.clear();
  bodyRead_ = 0;
  body->clear();
  if (!route.error.empty()) {
    *err = route.error;
    return Status::kError;
  }
  const bool viaProxy = !route.direct;
  // Where a failure happened: at the proxy (connecting to it), on the way through it, or at the
  // server.
  const std::string blame = viaProxy ? "proxy " + route.server.Text() + ": " : "";
  const std::string through = viaProxy ? "through proxy " + route.server.Text() + ": " : "";
  const std::string name = viaProxy ? route.server.host : url.host;
  const uint16_t port = viaProxy ? route.server.port : url.PortNumber();
  // An empty name would resolve to this machine: never the server anyone asked for.
  if (name.empty() || port == 0) {
    *err = "no host or port to connect to";
    return Status::kError;
  }

  // Endpoints: an address literal needs no resolver.
  tcp::resolver::results_type endpoints;
  error_code ec;
  asio::ip::address literal = asio::ip::make_address(name, ec);
  if (!ec) {
    endpoints = tcp::resolver::results_type::create(tcp::endpoint(literal, port), name,
                                                    std::to_string(port));
  } else {
    ec = Await(
        [&](auto handler) {
          resolver_.async_resolve(name, std::to_string(port),
                                  [&, handler](const error_code& e, tcp::resolver::results_type r) {
                                    endpoints = std::move(r);
                                    handler(e, 0);
                                  });
        },
        nullptr);
    if (ec) {
      if (aborted_) return Status::kAborted;
      *err = blame + ec.message();
      return Status::kError;
    }
  }

  ec = Await(
      [&](auto handler) {
        asio::async_connect(
            socket_, endpoints,
            [handler](const error_code& e, const tcp::endpoint&) { handler(e, 0); });
      },
      nullptr);
  if (ec) {
    if (aborted_) return Status::kAborted;
    *err = blame + ec.message();
    return Status::kError;
  }

  if (viaProxy && url.tls) {
    Status st = Tunnel(url, route.server, err);
    if (st != Status::kOk) return st;
  }
  if (url.tls && !Handshake(url.host, err)) {
    if (aborted_) return Status::kAborted;
    *err = through + *err;
    return Status::kError;
  }

  const std::string request = BuildRequest(url, rangeLines, viaProxy ? &route.server : nullptr);
  size_t written = 0;
  ec = Await(
      [&](auto handler) {
        if (tls_)
          asio::async_write(*tls_, asio::buffer(request), handler);
        else
          asio::async_write(socket_, asio::buffer(request), handler);
      },
      &written);
  if (ec) {
    if (aborted_) return Status::kAborted;
    *err = through + ec.message();
    return Status::kError;
  }

  std::string buffer;
  size_t pos = 0;
  Status st = ReadHeader(&buffer, &pos, err);
  if (st != Status::kOk) {
    if (st == Status::kError) *err = through + *err;
    return st;
  }
  if (!ParseResponseHeader(header_, buffer, pos)) {
    if (viaProxy && !url.tls) {
      // The answer may be the proxy's own (plain http goes through it request by request).
      *err = header_.statusCode == 407
                 ? "proxy " + route.server.Text() +
                       (route.server.user.empty() ? " demands credentials (407)"
                                                  : " refused the credentials (407)")
                 : "answer through proxy " + route.server.Text() + ": status " +
                       std::to_string(header_.statusCode);
    }
    return Status::kRejected;
  }
  *body = std::move(buffer);
  // Bytes behind a body of declared length are not part of it.
  if (header_.lengthGiven && body->size() > static_cast<uint64_t>(header_.contentLength))
    body->resize(static_cast<size_t>(header_.contentLength));
  bodyRead_ = body->size();
  return Status::kOk;
}

HttpTransfer::Status HttpTransfer::ReadHeader(std::string* buffer, size_t* pos, std::string* err) {
  // Read until "\r\n\r\n"; search only the part that can hold a new match.
  char piece[16 * 1024];
  for (;;) {
    size_t n = 0;
    error_code ec = ReadSome(piece, sizeof piece, &n);
    if (aborted_) return Status::kAborted;
    if (ec == asio::error::eof) return Status::kClosedEarly;
    if (ec) {
      *err = ReadError(ec);
      return Status::kError;
    }
    size_t from = buffer->size() >= 3 ? buffer->size() - 3 : 0;
    buffer->append(piece, n);
    size_t at = buffer->find("\r\n\r\n", from);
    // A header whose lines end with LF alone never shows "\r\n\r\n"; its blank line is
    // "\n\n". Say so instead of waiting for the close and reporting a size of zero.
    size_t bare = buffer->find("\n\n", from);
    if (bare != std::string::npos && bare < at) {
      *err = "response header lines end with LF alone instead of CR LF";
      return Status::kError;
    }
    if (at == std::string::npos) {
      if (buffer->size() > kMaxHeaderBytes) {
        *err = "response header too large";
        return Status::kError;
      }
      continue;
    }
    if (at > kMaxHeaderBytes) {
      *err = "response header too large";
      return Status::kError;
    }
    *pos = at;
    return Status::kOk;
  }
}

HttpTransfer::Status HttpTransfer::Tunnel(const Url& url, const ProxyServer& proxy,
                                          std::string* err) {
  const std::string who = "proxy " + proxy.Text();
  const std::string request = BuildConnectRequest(url, proxy);
  size_t written = 0;
  error_code ec = Await(
      [&](auto handler) { asio::async_write(socket_, asio::buffer(request), handler); }, &written);
  if (ec) {
    if (aborted_) return Status::kAborted;
    *err = who + ": " + ec.message();
    return Status::kError;
  }
  std::string answer;
  size_t pos = 0;
  Status st = ReadHeader(&answer, &pos, err);
  if (st == Status::kClosedEarly) {
    *err = who + " closed the connection instead of answering CONNECT " + url.HostPort();
    return Status::kError;
  }
  if (st != Status::kOk) {
    if (st == Status::kError) *err = who + ": " + *err;
    return st;
  }
  const int32_t status = StatusCodeOf(answer.substr(0, pos));
  if (status == 407) {
    *err = who + (proxy.user.empty() ? " demands credentials (407)"
                                     : " refused the credentials (407)");
    return Status::kError;
  }
  if (status < 200 || status > 299) {
    *err = who + " refused the tunnel to " + url.HostPort() + " (status " +
           std::to_string(status) + ")";
    return Status::kError;
  }
  // The server speaks first only after the client's hello: anything behind the proxy's answer
  // is not from the server.
  if (answer.size() > pos + 4) {
    *err = who + " sent data behind its answer to CONNECT";
    return Status::kError;
  }
  return Status::kOk;
}

HttpTransfer::Status HttpTransfer::Read(char* buf, size_t cap, size_t* n, std::string* err) {
  *n = 0;
  // A body of declared length ends there: what the server does with the connection afterwards
  // (a close without close_notify, more bytes) is not part of it.
  if (header_.lengthGiven) {
    const uint64_t length = static_cast<uint64_t>(header_.contentLength);
    if (bodyRead_ >= length) return Status::kEnd;
    cap = static_cast<size_t>(std::min<uint64_t>(cap, length - bodyRead_));
  }
  error_code ec = ReadSome(buf, cap, n);
  if (aborted_) return Status::kAborted;
  bodyRead_ += *n;
  // Bytes that came before the end or a fault are delivered first; the next read reports it.
  if (*n > 0) return Status::kOk;
  if (ec == asio::error::eof) return Status::kEnd;
  if (ec) {
    *err = ReadError(ec);
    return Status::kError;
  }
  return Status::kOk;
}

error_code HttpTransfer::ReadSome(char* buf, size_t cap, size_t* n) {
  *n = 0;
  if (held_) {
    error_code ec = held_;
    held_.clear();
    return ec;
  }
  if (!tls_)
    return Await([&](auto handler) { socket_.async_read_some(asio::buffer(buf, cap), handler); },
                 n);
  size_t want = std::min(cap, kTlsGather);
  error_code ec;
  for (;;) {
    size_t k = 0;
    ec = Await(
        [&](auto handler) { tls_->async_read_some(asio::buffer(buf + *n, cap - *n), handler); },
        &k);
    *n += k;
    if (ec) break;
    // Go on only while whole records wait: in OpenSSL's buffer or on the socket (a closed
    // socket reports an error here, which ends the gathering).
    error_code aec;
    if (*n >= want) break;
    if (SSL_pending(tls_->native_handle()) > 0) continue;
    if (socket_.available(aec) < 5 || aec) break;
  }
  // The server's close (or a fault) can follow its last bytes so closely that the gathering runs
  // into it. The bytes are handed over alone, as a plain socket's read does, and the end is the
  // next read's answer: otherwise a whole small answer would read as one that ended early.
  if (ec && *n > 0) {
    held_ = ec;
    return {};
  }
  return ec;
}

std::string HttpTransfer::ReadError(const error_code& ec) const {
  if (ec == ssl::error::stream_truncated)
    return "TLS stream truncated: the connection ended inside a record or without close_notify";
  return ec.message();
}

bool HttpTransfer::Handshake(const std::string& name, std::string* err) {
  if (!tlsContext_) {
    tlsContext_ = MakeTlsContext(extraCaFile_, err);
    if (!tlsContext_) return false;
  }
  tls_ = std::make_unique<ssl::stream<tcp::socket&>>(socket_, *tlsContext_);
  SSL* ssl = tls_->native_handle();
  error_code not_ip;
  asio::ip::make_address(name, not_ip);
  if (!not_ip) {
    // An address is checked against the certificate's IP entries; SNI carries names only.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  error_code ec = Await(
      [&](auto handler) {
        tls_->async_handshake(ssl::stream_base::client,
                              [handler](const error_code& e) { handler(e, 0); });
      },
      nullptr);
  if (!ec) return true;
  if (aborted_) return false;
  std::string reason = ec.message();
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
  } else if (ec == ssl::error::stream_truncated || ec == asio::error::eof) {
    reason = "the server closed the connection during the handshake";
  }
  *err = "TLS handshake with " + name + " failed: " + reason;
  return false;
}

}  // namespace tamu

#include "updater/download/http_transfer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tamu {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

HttpTransfer::HttpTransfer() : socket_(io_), resolver_(io_), deadline_(io_) {}

HttpTransfer::~HttpTransfer() { CloseNow(); }

void HttpTransfer::CloseNow() {
  error_code ignored;
  resolver_.cancel();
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

HttpTransfer::Status HttpTransfer::Open(const std::string& host, const std::string& request,
                                        std::string* body, std::string* err) {
  header_ = ResponseHeader();
  body->clear();
  size_t colon = host.find(':');
  std::string name = colon == std::string::npos ? host : host.substr(0, colon);
  std::string port = colon == std::string::npos ? "80" : host.substr(colon + 1);
  // An empty name would resolve to this machine and an empty port to port 0 or 80: neither is
  // the server anyone asked for.
  if (name.empty() || port.empty()) {
    *err = "no host or port to connect to";
    return Status::kError;
  }

  // Endpoints: an address literal with a numeric port needs no resolver.
  tcp::resolver::results_type endpoints;
  error_code ec;
  asio::ip::address literal = asio::ip::make_address(name, ec);
  bool numeric_port = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos &&
                      std::stoul(port) <= 65535;
  if (!ec && numeric_port) {
    endpoints = tcp::resolver::results_type::create(
        tcp::endpoint(literal, static_cast<unsigned short>(std::stoul(port))), name, port);
  } else {
    ec = Await(
        [&](auto handler) {
          resolver_.async_resolve(name, port,
                                  [&, handler](const error_code& e, tcp::resolver::results_type r) {
                                    endpoints = std::move(r);
                                    handler(e, 0);
                                  });
        },
        nullptr);
    if (ec) {
      if (aborted_) return Status::kAborted;
      *err = ec.message();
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
    *err = ec.message();
    return Status::kError;
  }

  size_t written = 0;
  ec = Await([&](auto handler) { asio::async_write(socket_, asio::buffer(request), handler); },
             &written);
  if (ec) {
    if (aborted_) return Status::kAborted;
    *err = ec.message();
    return Status::kError;
  }

  // Read until "\r\n\r\n"; search only the part that can hold a new match.
  std::string buffer;
  char piece[16 * 1024];
  for (;;) {
    size_t n = 0;
    ec = Await([&](auto handler) { socket_.async_read_some(asio::buffer(piece), handler); }, &n);
    if (aborted_) return Status::kAborted;
    if (ec == asio::error::eof) return Status::kClosedEarly;
    if (ec) {
      *err = ec.message();
      return Status::kError;
    }
    size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(piece, n);
    size_t pos = buffer.find("\r\n\r\n", from);
    // A header whose lines end with LF alone never shows "\r\n\r\n"; its blank line is
    // "\n\n". Say so instead of waiting for the close and reporting a size of zero.
    size_t bare = buffer.find("\n\n", from);
    if (bare != std::string::npos && bare < pos) {
      *err = "response header lines end with LF alone instead of CR LF";
      return Status::kError;
    }
    if (pos == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) {
        *err = "response header too large";
        return Status::kError;
      }
      continue;
    }
    if (pos > kMaxHeaderBytes) {
      *err = "response header too large";
      return Status::kError;
    }
    if (!ParseResponseHeader(header_, buffer, pos)) return Status::kRejected;
    *body = std::move(buffer);
    return Status::kOk;
  }
}

HttpTransfer::Status HttpTransfer::Read(char* buf, size_t cap, size_t* n, std::string* err) {
  *n = 0;
  error_code ec =
      Await([&](auto handler) { socket_.async_read_some(asio::buffer(buf, cap), handler); }, n);
  if (aborted_) return Status::kAborted;
  if (ec == asio::error::eof) return Status::kEnd;
  if (ec) {
    *err = ec.message();
    return Status::kError;
  }
  return Status::kOk;
}

}  // namespace tamu

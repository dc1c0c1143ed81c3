// One HTTP transfer on its own connection: connect, send the request, read the header, then the
// body chunk by chunk. Any thread may Abort() it: the blocked operation returns at once and the
// owner's thread closes the connection, so no lock stays held and no file stays open.
//
// An https:// URL makes the transfer speak TLS (1.2 or newer): the server's certificate is
// checked against the system's store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR
// work) plus an optional extra CA file, against the URL's host name (sent as SNI) or address.
//
// Through a proxy (a ProxyRoute that is not direct) the connection goes to the proxy: plain http
// is asked in absolute form, https through a CONNECT tunnel, inside which TLS is checked against
// the URL's server exactly as without a proxy.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "updater/download/proxy_choice.h"
#include "updater/download/response_header.h"
#include "updater/download/url.h"

namespace tamu {

// A client TLS context: TLS 1.2 or newer, peers verified against the system's store (OpenSSL's
// default paths) and the CA certificates of `extraCaFile` when not empty. The transfers of one
// download share one, so the store is loaded once. Null with *err when the CA file is unusable.
std::shared_ptr<boost::asio::ssl::context> MakeTlsContext(const std::string& extraCaFile,
                                                          std::string* err);

class HttpTransfer {
 public:
  enum class Status {
    kOk,           // header accepted / a chunk was read
    kEnd,          // the server closed the connection normally
    kRejected,     // ParseResponseHeader refused the header (see header())
    kClosedEarly,  // the connection ended before the header was complete
    kError,        // resolve, connect, write, read failed, or the header grew too large
    kAborted,      // Abort() or the deadline ended the transfer
  };

  HttpTransfer();
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Ends the transfer at the latest after `timeout` from now (the probe's limit).
  void SetDeadline(std::chrono::milliseconds timeout);

  // A PEM file of CA certificates trusted besides the system's (TLS only); before Open.
  void SetExtraCaFile(const std::string& path) { extraCaFile_ = path; }
  // The context to use instead of one of its own (MakeTlsContext); before Open.
  void SetTlsContext(std::shared_ptr<boost::asio::ssl::context> context) {
    tlsContext_ = std::move(context);
  }

  // Connects to the URL's server (or the route's proxy), opens the tunnel and completes the TLS
  // handshake when needed, writes the GET request for `url` with `rangeLines` (OpenRange,
  // ClosedRange) in one write and reads until the header is complete. On kOk `body` holds the
  // bytes behind the blank line (possibly none). `err` receives the error's text on kError, and
  // on kRejected when the answer came from a proxy; a fault of the proxy names it
  // ("proxy http://p:3128: Connection refused").
  Status Open(const Url& url, const ProxyRoute& route, const std::string& rangeLines,
              std::string* body, std::string* err);

  // Reads the next piece of the body into `buf`: kOk with *n > 0, or kEnd, kError, kAborted.
  // A body whose Content-Length has arrived whole ends there (kEnd) without waiting for the
  // close, whatever follows it: a TLS server that closes without close_notify after a complete
  // body has sent all of it. Before that, a truncation stays an error.
  Status Read(char* buf, size_t cap, size_t* n, std::string* err);

  // Thread-safe; may come before, during or after Open/Read.
  void Abort();
  bool aborted() const { return aborted_; }

  const ResponseHeader& header() const { return header_; }

 private:
  template <typename Start>
  boost::system::error_code Await(Start start, size_t* n);
  void CloseNow();
  // Reads until "\r\n\r\n"; *buffer then holds everything read and *pos the blank line's place.
  Status ReadHeader(std::string* buffer, size_t* pos, std::string* err);
  // Asks the proxy for a tunnel to the URL's server; false with *err naming the proxy.
  Status Tunnel(const Url& url, const ProxyServer& proxy, std::string* err);
  // Sets up TLS for `name` and shakes hands; false with *err saying why (OpenSSL's reason).
  bool Handshake(const std::string& name, std::string* err);
  // Bytes (*n > 0, no error) or the end or a fault (*n == 0), never both.
  boost::system::error_code ReadSome(char* buf, size_t cap, size_t* n);
  std::string ReadError(const boost::system::error_code& ec) const;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer deadline_;
  std::string extraCaFile_;
  std::shared_ptr<boost::asio::ssl::context> tlsContext_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  std::atomic<bool> aborted_{false};
  // The end or fault a TLS read met after it had gathered bytes: reported by the next read.
  boost::system::error_code held_;
  ResponseHeader header_;
  uint64_t bodyRead_ = 0;  // body bytes handed out so far, the first piece included
};

}  // namespace tamu

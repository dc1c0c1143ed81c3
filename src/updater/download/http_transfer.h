// One HTTP transfer on its own connection: connect, send the request, read the header, then the
// body chunk by chunk. Any thread may Abort() it: the blocked operation returns at once and the
// owner's thread closes the connection, so no lock stays held and no file stays open.
//
// A host text "https://name[:port]" makes the transfer speak TLS (1.2 or newer): the server's
// certificate is checked against the system's store (OpenSSL's default paths, so SSL_CERT_FILE
// and SSL_CERT_DIR work) plus an optional extra CA file, its name against `name` (SNI sent).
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

#include "updater/download/response_header.h"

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

  // Connects to `host` ("name", "name:port" or "https://name[:port]"; port 80, or 443 over TLS,
  // by default), completes the TLS handshake when asked for, writes `request` in one
  // write and reads until the header is complete. On kOk `body` holds the bytes behind the
  // blank line (possibly none). `err` receives the error's text on kError.
  Status Open(const std::string& host, const std::string& request, std::string* body,
              std::string* err);

  // Reads the next piece of the body into `buf`: kOk with *n > 0, or kEnd, kError, kAborted.
  Status Read(char* buf, size_t cap, size_t* n, std::string* err);

  // Thread-safe; may come before, during or after Open/Read.
  void Abort();
  bool aborted() const { return aborted_; }

  const ResponseHeader& header() const { return header_; }

 private:
  template <typename Start>
  boost::system::error_code Await(Start start, size_t* n);
  void CloseNow();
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
};

}  // namespace tamu

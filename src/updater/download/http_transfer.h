// One HTTP transfer on its own connection: connect, send the request, read the header, then the
// body chunk by chunk. Any thread may Abort() it: the blocked operation returns at once and the
// owner's thread closes the connection, so no lock stays held and no file stays open.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "updater/download/response_header.h"

namespace tamu {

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

  // Connects to `host` ("name" or "name:port", port 80 by default), writes `request` in one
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

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer deadline_;
  std::atomic<bool> aborted_{false};
  ResponseHeader header_;
};

}  // namespace tamu

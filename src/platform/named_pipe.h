// Named pipes between our programs and the client.
//
// A pipe "\\.\pipe\NAME" is a Unix domain socket at <runtime>/named-pipes/NAME (the folder is
// created with mode 0700). The "\\.\pipe\" prefix is optional and matched without regard to case;
// a name that is an absolute path is the socket path itself. Byte-mode pipes are SOCK_STREAM
// sockets, message-mode pipes SOCK_SEQPACKET. A socket path that does not fit into sockaddr_un
// (108 bytes with its terminator) is a pipe that can be neither created nor opened.
//
// A server instance serves one client at a time: once a client is connected, the listening socket
// is closed so that further clients find the pipe busy (they cannot open it), as with a pipe that
// allows one instance. Instances are made anew for the next client.
#ifndef QORU_PLATFORM_NAMED_PIPE_H_
#define QORU_PLATFORM_NAMED_PIPE_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class PipeMode { kByte, kMessage };

// The socket path of a pipe name. False (and *path untouched) when the path does not fit or the
// name is empty after its prefix.
bool PipeSocketPath(const std::string& name, std::string* path);

// One server instance of a named pipe. Create, Connect, Read run on one thread; Cancel may be
// called from any other thread.
class PipeServer {
 public:
  PipeServer();
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the instance. Fails when another live server holds the name, when the socket path
  // does not fit, or when the socket cannot be bound. A socket file left by a server that died is
  // replaced.
  bool Create(const std::string& name, PipeMode mode, std::string* err);

  // Waits for one client. Afterwards the pipe is busy for other clients until Close.
  bool Connect(std::string* err);

  // One read of at most max bytes. Byte mode: the bytes of one write (what arrived in one burst,
  // up to max; a writer that closes ends the burst). Message mode: one message, cut at max; an
  // empty message gives true with empty *data. False on a failed read or a connection closed
  // before anything arrived.
  bool Read(size_t max, std::string* data, std::string* err);

  // Closes the connection and the instance; the socket file is removed.
  void Close();

  // Makes a waiting Connect or Read return false, now and in every later call (thread-safe).
  void Cancel();

  bool is_open() const;

 private:
  int listen_fd_ = -1;
  int conn_fd_ = -1;
  int lock_fd_ = -1;
  int cancel_fd_ = -1;  // eventfd; readable once cancelled
  PipeMode mode_ = PipeMode::kByte;
  std::string path_;
  mutable std::mutex mu_;  // guards the fd fields against Cancel/is_open from other threads
};

// Opens an existing pipe, writes data in one write and closes it. Returns false when the pipe
// cannot be opened (missing, busy, path too long); *written (optional) tells whether every byte
// was written. The writer tries a stream socket first and a message socket when the server is of
// that type.
bool PipeWrite(const std::string& name, std::string_view data, bool* written, std::string* err);

// The call-and-close of a wake-up: opens the pipe, writes data, waits up to timeout_ms for a reply
// of at most max_reply bytes (or for the server to close), closes. False when the pipe cannot be
// opened or the write fails.
bool PipeCall(const std::string& name, std::string_view data, size_t max_reply, int timeout_ms,
              std::string* reply, std::string* err);

}  // namespace platform

#endif  // QORU_PLATFORM_NAMED_PIPE_H_

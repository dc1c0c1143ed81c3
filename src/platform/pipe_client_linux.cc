/*
 * Keeps one connected socket for a long-lived pipe client. Open turns the name into a socket path,
 * tries a message-mode (SOCK_SEQPACKET) connect and then a byte-mode (SOCK_STREAM) one, and
 * records which mode took. Write then sends the data as a single packet in message mode, or loops
 * until every byte is out in byte mode.
 */
#include "platform/pipe_client.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/named_pipe.h"

namespace platform {

PipeClient::~PipeClient() { Close(); }

bool PipeClient::Open(const std::string& name, std::string* err) {
  Close();
  std::string path;
  if (!PipeSocketPath(name, &path)) {
    if (err) *err = "pipe name does not fit a socket path";
    return false;
  }
  // Zero-filled, so the copied path ends with a NUL; PipeSocketPath has already refused paths too
  // long for sun_path.
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  for (int type : {SOCK_SEQPACKET, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (err) *err = std::string("socket: ") + strerror(errno);
      return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      fd_ = fd;
      message_mode_ = type == SOCK_SEQPACKET;
      return true;
    }
    int e = errno;
    close(fd);
    // EPROTOTYPE means the listener has the other socket type, so a stream socket is tried next;
    // any other error ends the attempt.
    if (e == EPROTOTYPE && type == SOCK_SEQPACKET) continue;
    if (err) *err = std::string("connect: ") + strerror(e);
    return false;
  }
  return false;
}

bool PipeClient::Write(std::string_view data, std::string* err) {
  if (fd_ < 0) {
    if (err) *err = "pipe not open";
    return false;
  }
  size_t done = 0;
  do {
    // MSG_NOSIGNAL turns a vanished server into an EPIPE error here instead of a SIGPIPE that
    // would end the process.
    ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (err) *err = std::string("write: ") + strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  } while (!message_mode_ && done < data.size());
  return true;
}

void PipeClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace platform

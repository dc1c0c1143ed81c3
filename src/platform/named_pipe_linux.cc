#include "platform/named_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <strings.h>

#include "platform/xdg.h"

namespace platform {
namespace {

constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
// A byte-mode read takes what arrives within this pause of the first bytes: a writer's one
// write can reach the socket in more than one piece.
constexpr int kBurstGapMs = 50;

std::string ErrnoText(const char* what, int e) { return std::string(what) + ": " + strerror(e); }

int SocketType(PipeMode mode) { return mode == PipeMode::kMessage ? SOCK_SEQPACKET : SOCK_STREAM; }

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof(addr->sun_path)) return false;
  memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Waits until fd is readable or the cancel fd fires. 1 readable, 0 timed out, -1 cancelled or
// failed (errno set; ECANCELED for a cancel).
int WaitReadable(int fd, int cancel_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
  int n = cancel_fd >= 0 ? 2 : 1;
  for (;;) {
    int r = poll(fds, n, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (n == 2 && (fds[1].revents & POLLIN)) {
      errno = ECANCELED;
      return -1;
    }
    return 1;
  }
}

// Connects to a served pipe without waiting for a busy one: stream first, then the message type
// when the server is of that type. Returns the blocking, close-on-exec socket or -1.
int ConnectClient(const std::string& name, std::string* err, bool* message_mode) {
  std::string path;
  sockaddr_un addr;
  if (!PipeSocketPath(name, &path) || !FillAddress(path, &addr)) {
    if (err) *err = "pipe name does not fit a socket path";
    return -1;
  }
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      if (err) *err = ErrnoText("socket", errno);
      return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      if (message_mode) *message_mode = type == SOCK_SEQPACKET;
      return fd;
    }
    int e = errno;
    close(fd);
    if (e == EPROTOTYPE && type == SOCK_STREAM) continue;
    // EAGAIN: the server's queue is full, the pipe is busy.
    if (err) *err = ErrnoText("connect", e);
    return -1;
  }
  return -1;
}

// After recv returned 0 on a message socket: true when the peer has closed and nothing is queued.
bool PeerClosed(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  while (poll(&p, 1, 0) < 0 && errno == EINTR) {
  }
  if ((p.revents & (POLLHUP | POLLRDHUP)) == 0) return false;
  char c;
  ssize_t n;
  do {
    n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n <= 0;
}

// Opens and locks the lock file of a socket path: the fd, or -1 with *err. The server removes its
// lock file when it closes, so a lock taken on a file that has meanwhile been removed (or
// replaced) guards nothing: it is dropped and the name locked again.
int LockName(const std::string& lock_path, std::string* err) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (err) *err = ErrnoText("open lock", errno);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (err) *err = "pipe is served by another process";
      close(fd);
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);
  }
  if (err) *err = "pipe lock file keeps changing";
  return -1;
}

bool SendAll(int fd, std::string_view data, bool message_mode) {
  if (message_mode) return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == (ssize_t)data.size();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool PipeSocketPath(const std::string& name, std::string* path) {
  std::string_view rest = name;
  if (rest.size() >= kPrefix.size() &&
      strncasecmp(rest.data(), kPrefix.data(), kPrefix.size()) == 0) {
    rest.remove_prefix(kPrefix.size());
  }
  if (rest.empty()) return false;
  std::string p;
  if (rest[0] == '/') {
    p = std::string(rest);
  } else {
    std::string runtime = RuntimeDir();
    if (runtime.empty()) return false;
    p = runtime + "/named-pipes/" + std::string(rest);
  }
  if (p.size() + 1 > sizeof(sockaddr_un::sun_path)) return false;
  *path = std::move(p);
  return true;
}

PipeServer::PipeServer() { cancel_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

PipeServer::~PipeServer() {
  Close();
  CloseFd(&cancel_fd_);
}

bool PipeServer::Create(const std::string& name, PipeMode mode, std::string* err) {
  Close();
  std::string path;
  sockaddr_un addr;
  if (!PipeSocketPath(name, &path) || !FillAddress(path, &addr)) {
    if (err) *err = "pipe name does not fit a socket path";
    return false;
  }
  if (WaitReadable(cancel_fd_, -1, 0) == 1) {
    if (err) *err = "cancelled";
    return false;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  if (folder.empty()) folder = "/";
  std::string runtime = RuntimeDir();  // made when missing
  if (path.compare(0, runtime.size(), runtime) == 0) mkdir(folder.c_str(), 0700);

  // The lock beside the socket says whether a live server holds the name; the kernel drops it
  // when that server dies, so a socket file without a locked lock file is stale.
  int lock_fd = LockName(path + ".lock", err);
  if (lock_fd < 0) return false;
  // A failed creation leaves no lock file behind either.
  auto unlock = [&] {
    unlink((path + ".lock").c_str());
    close(lock_fd);
  };
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (err) *err = "pipe name is taken by a file that is not a socket";
      unlock();
      return false;
    }
    // A server that does not use the lock (the client's own) may still be alive.
    std::string probe_err;
    int probe = ConnectClient(path, &probe_err, nullptr);
    if (probe >= 0) {
      close(probe);
      if (err) *err = "pipe is served by another process";
      unlock();
      return false;
    }
    unlink(path.c_str());
  }

  int fd = socket(AF_UNIX, SocketType(mode) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = ErrnoText("socket", errno);
    unlock();
    return false;
  }
  // A backlog of 0 lets exactly one client wait: the next one finds the pipe busy (EAGAIN), as
  // with a pipe of one instance, instead of being queued and dropped when the instance closes.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 0) != 0) {
    if (err) *err = ErrnoText("bind", errno);
    close(fd);
    unlock();
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  listen_fd_ = fd;
  lock_fd_ = lock_fd;
  mode_ = mode;
  path_ = path;
  return true;
}

bool PipeServer::Connect(std::string* err) {
  if (listen_fd_ < 0) {
    if (err) *err = "no pipe instance";
    return false;
  }
  int r = WaitReadable(listen_fd_, cancel_fd_, -1);
  if (r != 1) {
    if (err) *err = ErrnoText("wait for client", errno);
    return false;
  }
  int fd;
  do {
    fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (err) *err = ErrnoText("accept", errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  conn_fd_ = fd;
  // One client at a time: later clients find the pipe busy until the next instance.
  CloseFd(&listen_fd_);
  return true;
}

bool PipeServer::Read(size_t max, std::string* data, std::string* err) {
  data->clear();
  if (conn_fd_ < 0) {
    if (err) *err = "not connected";
    return false;
  }
  std::string buf(max, '\0');
  size_t got = 0;
  int timeout = -1;
  while (got < max) {
    int r = WaitReadable(conn_fd_, cancel_fd_, timeout);
    if (r == 0) break;
    if (r < 0) {
      if (got > 0 && errno != ECANCELED) break;
      if (err) *err = ErrnoText("wait for data", errno);
      return false;
    }
    ssize_t n = recv(conn_fd_, buf.data() + got, max - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got > 0) break;
      if (err) *err = ErrnoText("read", errno);
      return false;
    }
    if (n == 0) {
      // A message pipe carries empty messages: recv gives 0 for one as for a closed peer. Only
      // a hang-up tells them apart; a hang-up with messages still queued (peeked) means the 0
      // was an empty message sent before the close.
      if (mode_ == PipeMode::kMessage && !PeerClosed(conn_fd_)) return true;
      break;
    }
    got += n;
    if (mode_ == PipeMode::kMessage) break;
    timeout = kBurstGapMs;
  }
  if (got == 0) {
    if (err) *err = "connection closed without data";
    return false;
  }
  buf.resize(got);
  *data = std::move(buf);
  return true;
}

void PipeServer::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  CloseFd(&conn_fd_);
  CloseFd(&listen_fd_);
  // Both files are ours while we hold the lock: nothing of the instance stays behind. The lock
  // file goes before the lock is dropped, so a server that locks it meanwhile sees it gone.
  if (!path_.empty()) {
    unlink(path_.c_str());
    unlink((path_ + ".lock").c_str());
  }
  path_.clear();
  CloseFd(&lock_fd_);
}

void PipeServer::Cancel() {
  uint64_t one = 1;
  if (cancel_fd_ >= 0) (void)!write(cancel_fd_, &one, sizeof(one));
}

bool PipeServer::is_open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lock_fd_ >= 0;
}

bool PipeWrite(const std::string& name, std::string_view data, bool* written, std::string* err) {
  if (written) *written = false;
  bool message_mode = false;
  int fd = ConnectClient(name, err, &message_mode);
  if (fd < 0) return false;
  bool ok = SendAll(fd, data, message_mode);
  if (!ok && err) *err = ErrnoText("write", errno);
  if (written) *written = ok;
  close(fd);
  return true;
}

bool PipeCall(const std::string& name, std::string_view data, size_t max_reply, int timeout_ms,
              std::string* reply, std::string* err) {
  if (reply) reply->clear();
  bool message_mode = false;
  int fd = ConnectClient(name, err, &message_mode);
  if (fd < 0) return false;
  if (!SendAll(fd, data, message_mode)) {
    if (err) *err = ErrnoText("write", errno);
    close(fd);
    return false;
  }
  std::string buf(max_reply, '\0');
  size_t got = 0;
  while (got < max_reply && WaitReadable(fd, -1, timeout_ms) == 1) {
    ssize_t n = recv(fd, buf.data() + got, max_reply - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
    if (message_mode) break;
  }
  buf.resize(got);
  if (reply) *reply = std::move(buf);
  close(fd);
  return true;
}

}  // namespace platform

#include "platform/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/xdg.h"

namespace platform {

namespace {

std::string SafeName(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// flock() that retries on signals; true when the lock was taken.
bool TryFlock(int fd, int* error) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    *error = errno;
    return false;
  }
}

}  // namespace

NamedMutex::NamedMutex(const std::string& name) : path_(LockPath(name)) {}

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) close(fd_);
}

std::string NamedMutex::LockPath(const std::string& name) {
  std::string runtime = RuntimeDir();
  if (runtime.empty()) return std::string();  // no private folder: the mutex cannot be opened
  return runtime + "/named-mutexes/" + SafeName(name) + ".lock";
}

bool NamedMutex::Open(std::string* err) {
  if (fd_ >= 0) return true;
  if (path_.empty()) {
    if (err) *err = "no private runtime folder";
    return false;
  }
  std::string dir = path_.substr(0, path_.rfind('/'));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (err) *err = "cannot create " + dir + ": " + strerror(errno);
    return false;
  }
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (err) *err = "cannot open " + path_ + ": " + strerror(errno);
    return false;
  }
  return true;
}

MutexWait NamedMutex::TakeOver() {
  held_ = true;
  // A pid left in the file means the last holder never released: it died holding the lock.
  char buf[32];
  ssize_t n = pread(fd_, buf, sizeof(buf), 0);
  MutexWait result = n > 0 ? MutexWait::kAbandoned : MutexWait::kAcquired;
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd_, 0) == 0) {
    ssize_t w = pwrite(fd_, pid.data(), pid.size(), 0);
    (void)w;
  }
  return result;
}

MutexWait NamedMutex::Wait(int timeout_ms) {
  if (held_) return MutexWait::kAcquired;
  if (!Open(nullptr)) return MutexWait::kFailed;
  // flock has no timed form: poll with short sleeps. The wait is for another process's lifetime,
  // so a few milliseconds of latency do not matter.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int error = 0;
    if (TryFlock(fd_, &error)) return TakeOver();
    if (error != EWOULDBLOCK) return MutexWait::kFailed;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return MutexWait::kTimeout;
    auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                              deadline - now);
    std::this_thread::sleep_for(step);
  }
}

bool NamedMutex::Adopt(int fd) {
  struct stat ours, theirs;
  // The descriptor must be the lock file of this name, and the lock on it ours already: a
  // second flock on the same open file is granted at once.
  int error = 0;
  bool same = fstat(fd, &ours) == 0 && stat(path_.c_str(), &theirs) == 0 &&
              ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
  if (!same || !TryFlock(fd, &error)) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  held_ = true;
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd_, 0) == 0) {
    ssize_t w = pwrite(fd_, pid.data(), pid.size(), 0);
    (void)w;
  }
  return true;
}

void NamedMutex::Release() {
  if (!held_) return;
  if (ftruncate(fd_, 0) != 0) {
    // Leaving the pid only makes the next holder see "abandoned"; nothing else depends on it.
  }
  flock(fd_, LOCK_UN);
  held_ = false;
}

bool NamedMutex::IsHeld(const std::string& name) {
  std::string path = LockPath(name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never created: nobody holds it
  int error = 0;
  bool free = TryFlock(fd, &error);
  close(fd);  // drops the probe lock, if taken
  return !free && error == EWOULDBLOCK;
}

}  // namespace platform

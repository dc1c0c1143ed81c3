#include "platform/named_semaphore.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

std::string ErrnoText(const char* what, int e) { return std::string(what) + ": " + strerror(e); }

// The flock that orders releases across processes is taken on the semaphore's own file (glibc
// keeps a named semaphore as /dev/shm/sem.NAME, see sem_overview(7)): the lock lives and goes
// with the name, and leaves no file of its own behind. -1 when the file cannot be opened; the
// releases are then ordered within this process only.
int OpenReleaseLock(const std::string& system_name) {
  std::string path = "/dev/shm/sem." + system_name.substr(1);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
};

}  // namespace

NamedSemaphore::~NamedSemaphore() { Close(); }

bool NamedSemaphore::SystemName(const std::string& name, std::string* system_name) {
  // glibc keeps the semaphore as /dev/shm/sem.NAME: the name plus its prefix must be a file name.
  if (name.empty() || name.size() + 4 > NAME_MAX) return false;
  std::string s = "/" + name;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '/') s[i] = '_';
  }
  *system_name = std::move(s);
  return true;
}

bool NamedSemaphore::Open(const std::string& name, int initial, int maximum, std::string* err) {
  Close();
  std::string sys;
  if (!SystemName(name, &sys)) {
    if (err) *err = "semaphore name is empty or too long";
    return false;
  }
  if (maximum < 1 || initial < 0 || initial > maximum ||
      static_cast<unsigned>(maximum) > SEM_VALUE_MAX) {
    if (err) *err = "semaphore counts out of range";
    return false;
  }
  sem_t* s = sem_open(sys.c_str(), O_CREAT, 0600, static_cast<unsigned>(initial));
  if (s == SEM_FAILED) {
    if (err) *err = ErrnoText("sem_open", errno);
    return false;
  }
  sem_ = s;
  maximum_ = maximum;
  system_name_ = sys;
  lock_fd_ = OpenReleaseLock(sys);
  return true;
}

bool NamedSemaphore::Release(int count, std::string* err) {
  if (sem_ == nullptr) {
    if (err) *err = "semaphore not open";
    return false;
  }
  if (count < 1) {
    if (err) *err = "release count must be at least 1";
    return false;
  }
  std::lock_guard<std::mutex> guard(mu_);
  FileLock lock(lock_fd_);
  int value = 0;
  if (sem_getvalue(sem_, &value) != 0) {
    if (err) *err = ErrnoText("sem_getvalue", errno);
    return false;
  }
  // Linux reports 0, never a negative count, while processes wait.
  if (value > maximum_ - count) {
    if (err) *err = "release would pass the maximum count";
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (sem_post(sem_) != 0) {
      if (err) *err = ErrnoText("sem_post", errno);
      return false;
    }
  }
  return true;
}

SemaphoreWait NamedSemaphore::Wait(int timeout_ms) {
  if (sem_ == nullptr) return SemaphoreWait::kFailed;
  if (timeout_ms < 0) {
    for (;;) {
      if (sem_wait(sem_) == 0) return SemaphoreWait::kAcquired;
      if (errno != EINTR) return SemaphoreWait::kFailed;
    }
  }
  // A monotonic deadline: a change of the wall clock must not lengthen or cut the wait.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) return SemaphoreWait::kAcquired;
    if (errno == EINTR) continue;
    return errno == ETIMEDOUT ? SemaphoreWait::kTimeout : SemaphoreWait::kFailed;
  }
}

int NamedSemaphore::Value() const {
  if (sem_ == nullptr) return -1;
  int value = 0;
  if (sem_getvalue(sem_, &value) != 0) return -1;
  return value;
}

void NamedSemaphore::Close() {
  if (sem_ != nullptr) sem_close(sem_);
  sem_ = nullptr;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
  system_name_.clear();
}

bool NamedSemaphore::Unlink(const std::string& name) {
  std::string sys;
  if (!SystemName(name, &sys)) return false;
  return sem_unlink(sys.c_str()) == 0;
}

}  // namespace platform

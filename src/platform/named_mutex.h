// Named mutex between processes of one user: an exclusive flock on
// <runtime>/named-mutexes/NAME.lock. The kernel drops the lock when its holder dies, which is
// the "abandoned" case of a Windows mutex; it is told apart from an orderly release by the
// holder's pid, which stays in the lock file until Release() clears it.
#ifndef QORU_PLATFORM_NAMED_MUTEX_H_
#define QORU_PLATFORM_NAMED_MUTEX_H_

#include <string>

namespace platform {

enum class MutexWait {
  kAcquired,   // taken; the previous holder (if any) released it in order
  kAbandoned,  // taken; the previous holder ended while holding it
  kTimeout,    // another live process holds it
  kFailed,     // the lock file could not be opened or locked
};

class NamedMutex {
 public:
  // Every '/' in the name is replaced by '_'.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();  // closes the lock file; a held lock is dropped without clearing the pid
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the folder and opens (or creates) the lock file. Called by Wait() when needed.
  bool Open(std::string* err);

  // Waits up to timeout_ms (0: a single try) for the lock.
  MutexWait Wait(int timeout_ms);

  // Releases a held lock in order (the next holder gets kAcquired).
  void Release();

  bool held() const { return held_; }

  // Handing a held lock to a program we start (SpawnSpec::pass_fd): the descriptor to pass, and
  // then HandedOver(), after which this object neither releases the lock nor clears its pid (the
  // lock lives on with the other process's copy of the descriptor).
  int fd() const { return fd_; }
  void HandedOver() { held_ = false; }
  // The receiving side: takes over the held lock of `name` behind descriptor `fd`. False (and
  // the descriptor closed) when `fd` does not hold that mutex.
  bool Adopt(int fd);
  const std::string& path() const { return path_; }

  // True when a live process holds the mutex NAME: the Linux meaning of "a mutex of that name
  // exists", since lock files outlive their holders.
  static bool IsHeld(const std::string& name);

  // The lock file path for NAME (the folder is not created).
  static std::string LockPath(const std::string& name);

 private:
  MutexWait TakeOver();

  std::string path_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace platform

#endif  // QORU_PLATFORM_NAMED_MUTEX_H_

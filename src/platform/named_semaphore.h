// Named counting semaphores shared between processes (the client and the pre-processor).
//
// A semaphore NAME is the POSIX named semaphore "/" + NAME, every '/' inside NAME replaced by '_'
// (sem_open would refuse a second slash). Opening creates it with the given initial count when it
// does not exist and otherwise opens it as it is, counts untouched, as CreateSemaphore does.
//
// POSIX semaphores have no maximum count; this layer keeps the one the opener gives and refuses a
// release that would pass it. The check (read the count, then post) runs under an exclusive flock
// on the semaphore's own file (/dev/shm/sem.NAME), so releases made through this layer by any
// process are ordered, and no lock file outlives the name. A releaser that posts with sem_post
// directly, without the lock, can still slip between the check and the post and push the count
// past the maximum once; waiters only lower the count, so they never make the check wrong.
//
// A POSIX named semaphore outlives every process that has it open; whoever made it for a session
// (the client) removes the name with Unlink when the session ends.
#ifndef QORU_PLATFORM_NAMED_SEMAPHORE_H_
#define QORU_PLATFORM_NAMED_SEMAPHORE_H_

#include <semaphore.h>

#include <mutex>
#include <string>

namespace platform {

enum class SemaphoreWait { kAcquired, kTimeout, kFailed };

class NamedSemaphore {
 public:
  NamedSemaphore() = default;
  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // Creates the semaphore with `initial` (0..maximum) or opens the existing one. False with *err
  // on a bad name or counts, or when the system refuses; the object then stays closed.
  bool Open(const std::string& name, int initial, int maximum, std::string* err);

  // Adds `count` (>= 1). False, with the count unchanged, when the result would pass the maximum
  // (as Windows' ERROR_TOO_MANY_POSTS) or when the semaphore is not open.
  bool Release(int count, std::string* err);

  // Takes one count. timeout_ms < 0 waits without limit. Signals do not end the wait.
  SemaphoreWait Wait(int timeout_ms);

  // The current count (for tests and diagnostics); -1 when not open.
  int Value() const;

  void Close();
  bool is_open() const { return sem_ != nullptr; }
  // The system's handle, for log lines; nullptr when not open.
  const void* handle() const { return sem_; }
  const std::string& system_name() const { return system_name_; }

  // "/" + name with every '/' replaced by '_'. False for an empty name or one too long for the
  // system (NAME_MAX - 4 bytes with the "sem." prefix the C library adds).
  static bool SystemName(const std::string& name, std::string* system_name);

  // Removes the name; processes that have the semaphore open keep it. False when it did not exist.
  static bool Unlink(const std::string& name);

 private:
  sem_t* sem_ = nullptr;
  int maximum_ = 0;
  int lock_fd_ = -1;
  std::string system_name_;
  std::mutex mu_;  // orders this object's own releases; the flock orders the processes
};

}  // namespace platform

#endif  // QORU_PLATFORM_NAMED_SEMAPHORE_H_

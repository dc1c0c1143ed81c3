/*
 * Wraps POSIX shared memory. Create or Open gets a descriptor through shm_open, using the name
 * from NamedSemaphore::SystemName, and Map then maps a view of it. GuardView optionally records
 * the view's address range in a small process-wide slot table and installs a SIGBUS handler once.
 * When the object is shrunk under the view, that handler puts a private zero page where the fault
 * happened and flags the slot. TakeFault clears the flag and maps the whole view from the object
 * again. Close frees the slot before unmapping.
 */
#include "platform/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/named_semaphore.h"

namespace platform {
namespace {

std::string ErrnoText(const char* what, int e) { return std::string(what) + ": " + strerror(e); }

// Guarded views, read by the SIGBUS handler (lock-free: atomics only).
struct GuardedRange {
  // A start of 0 marks the slot as free.
  std::atomic<uintptr_t> start{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
constexpr int kGuardSlots = 4;
GuardedRange g_guarded[kGuardSlots];
std::mutex g_guard_mu;  // slot assignment and the handler's installation
bool g_handler_installed = false;
struct sigaction g_previous_sigbus;
// Replaced by the real page size when the handler is installed, before it can ever run.
uintptr_t g_page_size = 4096;

void OnSigbus(int, siginfo_t* info, void*) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedRange& r : g_guarded) {
    uintptr_t start = r.start.load();
    if (start == 0 || at < start || at >= r.end.load()) continue;
    // mmap is a plain system call: safe here in practice, though POSIX does not list it.
    mmap(reinterpret_cast<void*>(at & ~(g_page_size - 1)), g_page_size, PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    r.faulted.store(true);
    return;
  }
  // Not a guarded view: the previous disposition takes the repeated fault.
  sigaction(SIGBUS, &g_previous_sigbus, nullptr);
}

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(const std::string& name, size_t size, std::string* err) {
  Close();
  std::string sys;
  if (!NamedSemaphore::SystemName(name, &sys)) {
    if (err) *err = "mapping name is empty or too long";
    return false;
  }
  // Without O_EXCL, an existing object is opened rather than refused. Mode 0600 limits it to the
  // owning user.
  int fd = shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (err) *err = ErrnoText("shm_open", errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    if (err) *err = ErrnoText("size the mapping", errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool SharedMemory::Open(const std::string& name, std::string* err) {
  Close();
  std::string sys;
  if (!NamedSemaphore::SystemName(name, &sys)) {
    if (err) *err = "mapping name is empty or too long";
    return false;
  }
  int fd = shm_open(sys.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = ErrnoText("shm_open", errno);
    return false;
  }
  fd_ = fd;
  return true;
}

bool SharedMemory::Map(size_t size, std::string* err) {
  if (fd_ < 0) {
    if (err) *err = "mapping not open";
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    if (err) *err = ErrnoText("fstat", errno);
    return false;
  }
  // A view reaching past the object's end is refused here rather than faulting later.
  if (size == 0 || static_cast<size_t>(st.st_size) < size) {
    if (err) {
      *err = "view of " + std::to_string(size) + " bytes does not fit the mapping of " +
             std::to_string(st.st_size) + " bytes";
    }
    return false;
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    if (err) *err = ErrnoText("mmap", errno);
    return false;
  }
  // The new view is mapped before the old one is unmapped, so a failed mmap leaves the old view in
  // place.
  if (data_ != nullptr) munmap(data_, size_);
  data_ = static_cast<unsigned char*>(p);
  size_ = size;
  if (guard_slot_ >= 0) {  // the guard follows the view
    std::lock_guard<std::mutex> lock(g_guard_mu);
    // End is stored before start, as in GuardView.
    g_guarded[guard_slot_].end = reinterpret_cast<uintptr_t>(data_) + size_;
    g_guarded[guard_slot_].start = reinterpret_cast<uintptr_t>(data_);
  }
  return true;
}

bool SharedMemory::GuardView(std::string* err) {
  if (data_ == nullptr) {
    if (err) *err = "no view to guard";
    return false;
  }
  std::lock_guard<std::mutex> lock(g_guard_mu);
  // Guarding the same view twice is a no-op.
  if (guard_slot_ >= 0) return true;
  if (!g_handler_installed) {
    g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction sa = {};
    sa.sa_sigaction = OnSigbus;
    sa.sa_flags = SA_SIGINFO;
    // An empty sa_mask blocks no extra signals while the handler runs.
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &g_previous_sigbus) != 0) {
      if (err) *err = ErrnoText("sigaction", errno);
      return false;
    }
    g_handler_installed = true;
  }
  for (int i = 0; i < kGuardSlots; ++i) {
    if (g_guarded[i].start.load() != 0) continue;
    g_guarded[i].faulted = false;
    // End goes first, and the handler uses a slot only once its start is nonzero, so it never
    // matches a half-filled slot.
    g_guarded[i].end = reinterpret_cast<uintptr_t>(data_) + size_;
    g_guarded[i].start = reinterpret_cast<uintptr_t>(data_);
    guard_slot_ = i;
    return true;
  }
  if (err) *err = "too many guarded views";
  return false;
}

bool SharedMemory::TakeFault() {
  // exchange(false) makes each fault report only once.
  if (guard_slot_ < 0 || !g_guarded[guard_slot_].faulted.exchange(false)) return false;
  // The zero pages go; where the object has grown back, its bytes are seen again.
  mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
  return true;
}

size_t SharedMemory::ObjectSize() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<size_t>(st.st_size);
}

void SharedMemory::Close() {
  if (guard_slot_ >= 0) {
    std::lock_guard<std::mutex> lock(g_guard_mu);
    // The slot is cleared before munmap, so a fault at that address after unmapping is not taken
    // for this view.
    g_guarded[guard_slot_].start = 0;
    g_guarded[guard_slot_].end = 0;
    guard_slot_ = -1;
  }
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SharedMemory::Unlink(const std::string& name) {
  std::string sys;
  if (!NamedSemaphore::SystemName(name, &sys)) return false;
  // Also false when the name itself is refused.
  return shm_unlink(sys.c_str()) == 0;
}

}  // namespace platform

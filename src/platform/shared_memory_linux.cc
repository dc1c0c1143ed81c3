#include "platform/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_semaphore.h"

namespace platform {
namespace {

std::string ErrnoText(const char* what, int e) { return std::string(what) + ": " + strerror(e); }

}  // namespace

SharedMemory::~SharedMemory() { Close(); }

bool SharedMemory::Create(const std::string& name, size_t size, std::string* err) {
  Close();
  std::string sys;
  if (!NamedSemaphore::SystemName(name, &sys)) {
    if (err) *err = "mapping name is empty or too long";
    return false;
  }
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
  if (data_ != nullptr) munmap(data_, size_);
  data_ = static_cast<unsigned char*>(p);
  size_ = size;
  return true;
}

size_t SharedMemory::ObjectSize() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<size_t>(st.st_size);
}

void SharedMemory::Close() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SharedMemory::Unlink(const std::string& name) {
  std::string sys;
  if (!NamedSemaphore::SystemName(name, &sys)) return false;
  return shm_unlink(sys.c_str()) == 0;
}

}  // namespace platform

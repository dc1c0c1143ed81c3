/*
 * Implements FileReader and FileWriter with raw descriptors and positional I/O. Each Open closes a
 * descriptor left from an earlier Open, keeps the path for messages and leaves fd_ at -1 on
 * failure; every other call assumes a successful Open. Messages are written to *err without a null
 * check, so callers pass a string. ReadAt and WriteAt loop over short transfers and interrupted
 * calls without moving a shared file position.
 */
#include "platform/file_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string Reason(const std::string& path, int e) { return path + ": " + strerror(e); }

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::Open(const std::string& path, std::string* err) {
  if (fd_ >= 0) close(fd_);
  path_ = path;
  // O_NONBLOCK keeps a FIFO from holding up the open; fstat below then rejects it.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    *err = Reason(path, errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
    close(fd_);
    fd_ = -1;
    return false;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

// Only EINTR is retried; a short count is returned as it is.
bool FileReader::Read(void* buf, size_t n, size_t* got, std::string* err) {
  for (;;) {
    ssize_t r = read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = Reason(path_, errno);
      return false;
    }
    *got = static_cast<size_t>(r);
    return true;
  }
}

bool FileReader::ReadAt(uint64_t offset, void* buf, size_t n, std::string* err) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = pread(fd_, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *err = Reason(path_, errno);
      return false;
    }
    // offset + n still equals the end of the whole request, since both move together. Example:
    // ReadAt(8, buf, 4) on a 10-byte file reads 2, then gets 0 and reports "ends before byte 12".
    if (r == 0) {
      *err = path_ + ": ends before byte " + std::to_string(offset + n);
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) close(fd_);
}

bool FileWriter::Open(const std::string& path, std::string* err) {
  if (fd_ >= 0) close(fd_);
  path_ = path;
  // No O_TRUNC, so existing content stays; O_NOFOLLOW makes a link as the last component fail with
  // ELOOP.
  fd_ =
      open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) {
    *err = Reason(path, errno);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = path + ": not a regular file";
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool FileWriter::SetLength(uint64_t length, std::string* err) {
  if (ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
  *err = Reason(path_, errno);
  return false;
}

bool FileWriter::WriteAt(uint64_t offset, const void* data, size_t n, std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes is turned into EIO so the loop cannot spin without progress.
    if (w <= 0) {
      *err = Reason(path_, w < 0 ? errno : EIO);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

bool FileWriter::Sync(std::string* err) {
  if (fdatasync(fd_) == 0) return true;
  *err = Reason(path_, errno);
  return false;
}

bool FileWriter::Close(std::string* err) {
  // fd_ becomes -1 even when close fails, so the destructor does not close it again.
  const bool ok = close(fd_) == 0;
  fd_ = -1;
  if (!ok) *err = Reason(path_, errno);
  return ok;
}

}  // namespace platform

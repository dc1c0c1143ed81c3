/*
 * Writes small files through a temporary sibling that is renamed into place, and maps whole
 * regular files read-only. A MappedFile owns its mapping until it is destroyed.
 */
#include "platform/file_content.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* err) {
  const std::string temp = path + ".tmp";
  // O_NOFOLLOW refuses a symbolic link at the temporary name; O_TRUNC drops leftovers of an
  // earlier failed write.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *err = "cannot create " + temp + ": " + strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A write interrupted by a signal is retried; a zero or failed write ends the loop with done
    // short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync comes before the rename, so the new content is on disk before the name points to it.
  bool ok = done == data.size() && fsync(fd) == 0;
  // Keeps the write or fsync errno, since close may overwrite it.
  int saved = errno;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  // When only the rename failed, errno is the one rename set.
  if (!ok) errno = saved;
  *err = "cannot write " + path + ": " + strerror(errno);
  // The temporary file is removed on every failure after it was created.
  unlink(temp.c_str());
  return false;
}

MappedFile::~MappedFile() {
  // data_ is set only after a successful mapping, so an empty or failed Open unmaps nothing.
  if (data_) munmap(data_, size_);
}

bool MappedFile::Open(const std::string& path, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    *err = path + " is not a regular file";
  } else if (st.st_size > 0) {
    // An empty file is never mapped: it keeps size 0 and a null data pointer.
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      *err = "cannot map " + path + ": " + strerror(errno);
      ok = false;
    } else {
      data_ = p;
      size_ = static_cast<size_t>(st.st_size);
    }
  }
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  return ok;
}

}  // namespace platform

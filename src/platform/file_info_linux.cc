/*
 * Answers file-system questions with POSIX calls and reads regular files without blocking on
 * special files. RegularFile owns one descriptor and the size taken at open; Open must succeed
 * before Read, Seek or size mean anything, and Close (also run by the destructor and by a second
 * Open) resets both. ReadRegularFile builds on RegularFile to load a whole file up to a byte
 * limit. The free functions each stat, list, create, remove or stamp paths and report failure by
 * their return value, some with a message in an optional string.
 */
#include "platform/file_info.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

// Follows symbolic links, so a link whose target is gone counts as missing; the empty path is
// false without a system call.
bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RegularFile::~RegularFile() { Close(); }

// Can run repeatedly: after the first call fd_ is -1 and nothing is closed again.
void RegularFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
}

bool RegularFile::Open(const std::string& path, Links links, std::string* err, bool* missing) {
  Close();
  // Set before anything can fail, so *missing stays true for every failure of the open itself, not
  // only a missing path, and turns false once a descriptor exists.
  if (missing) *missing = true;
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // O_NOFOLLOW only refuses a link as the last component; links in the folders on the way are
  // still followed.
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  int fd = path.empty() ? -1 : open(path.c_str(), flags);
  if (fd < 0) {
    // The empty path is refused without calling open and reported as ENOENT.
    int e = path.empty() ? ENOENT : errno;
    // With O_NOFOLLOW a final link fails with ELOOP, which is reported as "a symbolic link" rather
    // than the generic text.
    if (err) {
      *err =
          path + ": " + (e == ELOOP && links == Links::kRefuse ? "a symbolic link" : strerror(e));
    }
    return false;
  }
  if (missing) *missing = false;
  struct stat st;
  // The checks run on the opened descriptor, so what is read later is the file that was checked,
  // even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (err) *err = path + ": not a regular file";
    close(fd);
    return false;
  }
  // Reads wait for the disk as usual; only the open had to be kept from waiting.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  // The length at open; the file can still grow or shrink afterwards.
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

// Restarts when a signal interrupts; otherwise returns the byte count, 0 at the end, or -1 with
// errno left from read.
long RegularFile::Read(void* buffer, size_t n) {
  for (;;) {
    ssize_t got = read(fd_, buffer, n);
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// Returns the new offset, or -1 when lseek fails.
int64_t RegularFile::Seek(int64_t offset, int whence) {
  return static_cast<int64_t>(lseek(fd_, static_cast<off_t>(offset), whence));
}

bool ReadRegularFile(const std::string& path, size_t limit, std::string* data, bool* opened,
                     std::string* err, RegularFile::Links links) {
  data->clear();
  if (opened) *opened = false;
  RegularFile file;
  if (!file.Open(path, links, err)) return false;
  if (opened) *opened = true;
  // One byte more than the size, so a file that did not grow ends with a read of 0 and no resize.
  // Example: a 10-byte file with limit 100 gets an 11-byte buffer, one read of 10, then 0; with
  // limit 4 the buffer is 4 bytes and the loop stops at the limit with "0123". A limit of 0 gives
  // empty data and true.
  std::string buf(static_cast<size_t>(std::min<uint64_t>(limit, file.size() + 1)), '\0');
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      // Reaching the limit ends reading; the rest of the file is dropped without an error.
      if (got >= limit) break;
      buf.resize(std::min(limit, got * 2 + 4096));  // the file grew since it was opened
    }
    long n = file.Read(buf.data() + got, buf.size() - got);
    if (n < 0) {
      if (err) *err = path + ": " + strerror(errno);
      return false;
    }
    // A read of 0 is the end of the file.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  *data = std::move(buf);
  return true;
}

bool GetModificationTime(const std::string& path, int64_t* seconds) {
  struct stat st;
  // Whole seconds only; nanoseconds are dropped and a symbolic link is followed.
  if (stat(path.c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool SetModificationTime(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  // Nanoseconds are 0, so GetModificationTime afterwards returns exactly these seconds.
  times[1].tv_nsec = 0;
  // Flags 0 follow a link, so its target is stamped.
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool ListDirectory(const std::string& path, std::vector<DirEntry>* entries, std::string* err) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    if (err) *err = path + ": " + strerror(errno);
    return false;
  }
  int dfd = dirfd(dir);
  // Entries are appended, so earlier contents of *entries remain; the order is that of readdir.
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st;
    // Flags 0 follow links, so a link to a folder is listed as a folder; a name whose stat fails
    // is left out.
    if (fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.is_directory = S_ISDIR(st.st_mode);
      entry.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    } else {
      continue;  // vanished meanwhile
    }
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}

bool CreateDirectories(const std::string& path, std::string* err) {
  if (path.empty()) {
    if (err) *err = "empty path";
    return false;
  }
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the slash at pos, so each round ends the prefix at the next
    // slash. Example: "/a/b" yields "/a" then "/a/b"; "a/b/" yields "a", "a/b", "a/b/".
    size_t next = path.find('/', pos + 1);
    partial = path.substr(0, next);
    pos = next;
    // The root itself is never made.
    if (partial.empty() || partial == "/") continue;
    // EEXIST is accepted for any kind of entry; a file in the way is caught by the check below, or
    // by the next mkdir failing with ENOTDIR.
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      if (err) *err = partial + ": " + strerror(errno);
      return false;
    }
  }
  if (!IsDirectory(path)) {
    if (err) *err = path + ": not a folder";
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int64_t NowUnixSeconds() { return static_cast<int64_t>(time(nullptr)); }

LocalTime NowLocal() {
  time_t now = time(nullptr);
  struct tm tm;
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
  localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

}  // namespace platform

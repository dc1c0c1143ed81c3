/*
 * Implements the confined folder tree on Linux. The root stays open as a descriptor, and
 * OpenFolder walks every relative path from a duplicate of it one component at a time. It uses
 * O_NOFOLLOW and refuses ".." and names with NUL. MakeFolders, RemoveFile and BeginFile all go
 * through that walk. BeginFile hands the open folder and a new temporary file to a ReplacingFile.
 * Commit or CommitSynced renames it over the final name, while Abandon or the destructor removes
 * it.
 */
#include "platform/confined_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace platform {
namespace {

std::string ErrText(const std::string& what, const std::string& path, int e) {
  return what + " " + path + ": " + strerror(e);
}

bool Fail(std::string* err, const std::string& what, const std::string& path, int e) {
  if (err) *err = ErrText(what, path, e);
  return false;
}

// Splits at '/', dropping empty and "." components. ".." is kept so that the caller refuses it.
std::vector<std::string> Components(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string c = rel.substr(start, end - start);
    if (!c.empty() && c != ".") out.push_back(c);
    start = end + 1;
  }
  return out;
}

// A name the system calls would read differently: they stop at a NUL byte, so "..<NUL>x" would
// be walked as "..".
bool IsUnsafeComponent(const std::string& c) {
  return c == ".." || c.find('\0') != std::string::npos;
}

// O_NOFOLLOW makes a component that is a symbolic link fail with ELOOP; an interrupted open is
// retried.
int OpenDirAt(int dir, const char* name) {
  int fd;
  do {
    fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Shared by all trees in the process, so temporary names never repeat within one pid.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

ConfinedTree::~ConfinedTree() { Close(); }

void ConfinedTree::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ConfinedTree::Open(const std::string& root, std::string* err) {
  Close();
  if (root.empty()) return Fail(err, "cannot open folder", "(empty name)", ENOENT);
  // Create the root and its parents; existing ones (also through symbolic links) are fine.
  std::string path = root;
  // Each prefix ending at a '/' or at the end is made in turn: "/a/b" tries "/a", then "/a/b";
  // starting at 1 skips the bare "/".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        // A parent we may not write is fine as long as the root itself opens below.
      }
    }
  }
  // No O_NOFOLLOW here: the root may be reached through links, and confinement starts below it.
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(err, "cannot open folder", root, errno);
  fd_ = fd;
  root_ = root;
  return true;
}

int ConfinedTree::OpenFolder(const std::string& rel, bool create, std::string* err) const {
  if (fd_ < 0) {
    Fail(err, "folder tree not open for", rel, EBADF);
    return -1;
  }
  // The walk works on a duplicate so fd_ stays open; the caller owns and closes the returned
  // descriptor.
  int cur = dup(fd_);
  if (cur < 0) {
    Fail(err, "cannot open folder", root_, errno);
    return -1;
  }
  std::string walked;
  for (const std::string& c : Components(rel)) {
    walked += walked.empty() ? c : "/" + c;
    if (IsUnsafeComponent(c)) {
      close(cur);
      Fail(err, "refusing folder name", walked, EINVAL);
      return -1;
    }
    int next = OpenDirAt(cur, c.c_str());
    // A folder is created only when missing; EEXIST from a folder made meanwhile is accepted and
    // the open is tried again.
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(cur, c.c_str(), 0777) != 0 && errno != EEXIST) {
        int e = errno;
        close(cur);
        Fail(err, "cannot create folder", walked, e);
        return -1;
      }
      next = OpenDirAt(cur, c.c_str());
    }
    if (next < 0) {
      int e = errno;
      close(cur);
      // ELOOP: the component is a symbolic link; ENOTDIR: it is a file.
      Fail(err, "cannot enter folder", walked, e);
      return -1;
    }
    close(cur);
    cur = next;
  }
  return cur;
}

bool ConfinedTree::MakeFolders(const std::string& rel, std::string* err) {
  int fd = OpenFolder(rel, true, err);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool ConfinedTree::RemoveFile(const std::string& rel, std::string* err) {
  size_t slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || IsUnsafeComponent(name)) {
    return Fail(err, "cannot remove", rel, EINVAL);
  }
  int dir = OpenFolder(folder, false, err);
  if (dir < 0) return false;
  // Flag 0 makes unlinkat refuse a folder, so only files and links are removed.
  int rc = unlinkat(dir, name.c_str(), 0);
  int e = errno;
  close(dir);
  if (rc != 0) return Fail(err, "cannot remove", rel, e);
  return true;
}

bool ConfinedTree::BeginFile(const std::string& rel, unsigned mode, bool keep_exec_bits,
                             ReplacingFile* out, std::string* err) {
  // Drops whatever `out` was still writing, so a reused ReplacingFile never keeps an old
  // descriptor or temporary file.
  out->Abandon();
  size_t slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || IsUnsafeComponent(name))
    return Fail(err, "not a file name:", rel, EINVAL);
  int dir = OpenFolder(folder, true, err);
  if (dir < 0) return false;

  // Only the permission bits of `mode` count; set-ID and sticky bits are dropped.
  mode &= 0777;
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      close(dir);
      return Fail(err, "cannot replace", rel, EISDIR);
    }
    // No write bit for anyone, as with mode 0444, marks a file that must not be replaced.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
      close(dir);
      return Fail(err, "cannot replace read-only file", rel, EACCES);
    }
    // Example: package mode 0644 over an installed 0755 program gives 0755, and then the umask
    // applies.
    if (keep_exec_bits && S_ISREG(st.st_mode)) mode |= st.st_mode & 0111;
  }

  // The temporary name starts with a dot and carries our pid, so a left-over from a crash is
  // recognisable and never taken for a program file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + name.substr(0, 200) + ".part-" + std::to_string(getpid()) + "-" +
                       std::to_string(g_temp_counter.fetch_add(1));
    // O_EXCL makes each attempt create a new file; on EEXIST or EINTR the next counter value is
    // tried, up to 100 times.
    int fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      // From here the ReplacingFile owns the folder descriptor and the file; Finish or Abandon
      // releases them.
      out->dir_fd_ = dir;
      out->fd_ = fd;
      out->temp_name_ = temp;
      out->final_name_ = name;
      out->display_ = rel;
      return true;
    }
    if (errno != EEXIST && errno != EINTR) {
      int e = errno;
      close(dir);
      return Fail(err, "cannot create file in folder of", rel, e);
    }
  }
  close(dir);
  return Fail(err, "cannot create file in folder of", rel, EEXIST);
}

ReplacingFile::~ReplacingFile() { Abandon(); }

// Safe to call again or on a file never started: every descriptor is set to -1 and the name
// cleared. After a successful Finish the name is already empty, so the new file is not removed.
void ReplacingFile::Abandon() {
  if (fd_ >= 0) close(fd_);
  if (dir_fd_ >= 0) {
    if (!temp_name_.empty()) unlinkat(dir_fd_, temp_name_.c_str(), 0);
    close(dir_fd_);
  }
  fd_ = dir_fd_ = -1;
  temp_name_.clear();
}

bool ReplacingFile::Write(const void* data, size_t size, std::string* err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(err, "cannot write", display_, errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReplacingFile::Commit(int64_t access_time, int64_t modify_time, std::string* err) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(access_time);
  times[0].tv_nsec = 0;
  times[1].tv_sec = static_cast<time_t>(modify_time);
  times[1].tv_nsec = 0;
  return Finish(times, false, err);
}

bool ReplacingFile::CommitSynced(std::string* err) { return Finish(nullptr, true, err); }

bool ReplacingFile::Finish(const struct timespec* times, bool synced, std::string* err) {
  if (fd_ < 0) return Fail(err, "no file being written for", display_, EBADF);
  // fsync runs only for CommitSynced; a failing close also fails the commit, since it can report a
  // lost write.
  int rc = synced ? fsync(fd_) : 0;
  if (close(fd_) != 0 && rc == 0) rc = -1;
  fd_ = -1;
  if (rc != 0) {
    int e = errno;
    Abandon();
    return Fail(err, "cannot write", display_, e);
  }
  // A time that cannot be set does not make the content wrong; the file is kept.
  if (times != nullptr) utimensat(dir_fd_, temp_name_.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // The rename is the one step that replaces the old file; until then, the old file stays as it
  // was.
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, final_name_.c_str()) != 0) {
    int e = errno;
    Abandon();
    return Fail(err, "cannot replace", display_, e);
  }
  temp_name_.clear();
  // The new name is durable once the folder is; a failure here leaves the new file in place.
  if (synced) fsync(dir_fd_);
  close(dir_fd_);
  dir_fd_ = -1;
  return true;
}

}  // namespace platform

// ConfinedTree: listing a tree and making one tree's entries in another (a staged install builds
// the new version beside the installed one this way).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/confined_tree.h"

namespace platform {
namespace {

bool Fail(std::string* err, const std::string& what, const std::string& path, int e) {
  if (err) *err = what + " " + path + ": " + strerror(e);
  return false;
}

void FillEntry(const struct stat& st, const std::string& rel, TreeEntry* e) {
  e->rel = rel;
  e->kind = S_ISDIR(st.st_mode)   ? TreeEntry::kFolder
            : S_ISREG(st.st_mode) ? TreeEntry::kFile
            : S_ISLNK(st.st_mode) ? TreeEntry::kLink
                                  : TreeEntry::kOther;
  e->dev = st.st_dev;
  e->ino = st.st_ino;
  e->size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds are joined into one nanosecond count, so SameAs sees changes within a
  // second.
  e->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e->mode = st.st_mode & 07777;
}

// Lists the folder open as `fd` (closed here) into *out, depth first.
bool ListFolder(int fd, const std::string& prefix, std::vector<TreeEntry>* out, std::string* err) {
  // fdopendir takes ownership of fd: on success closedir closes it, on failure it is closed here.
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return Fail(err, "cannot list", prefix.empty() ? "." : prefix, e);
  }
  bool ok = true;
  while (dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    TreeEntry e;
    FillEntry(st, prefix.empty() ? de->d_name : prefix + "/" + de->d_name, &e);
    out->push_back(e);
    if (e.kind != TreeEntry::kFolder) continue;
    // O_NOFOLLOW: if the folder was swapped for a symbolic link since fstatat, the open fails
    // instead of walking out of the tree.
    int sub = openat(dirfd(d), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The first folder that cannot be listed ends the whole listing, keeping the message of the
    // deepest failure.
    if (sub < 0 || !ListFolder(sub, e.rel, out, err)) {
      if (sub < 0) Fail(err, "cannot enter", e.rel, errno);
      ok = false;
      break;
    }
  }
  closedir(d);
  return ok;
}

void SplitRel(const std::string& rel, std::string* folder, std::string* name) {
  // Example: "a/b/c" gives folder "a/b" and name "c"; "c" gives an empty folder, which OpenFolder
  // takes as the root.
  size_t slash = rel.rfind('/');
  *folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  *name = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::atomic<unsigned> g_clone_counter{0};

// The name is cut to 200 bytes so the dot, the suffix and both numbers stay below the usual
// 255-byte limit for one name: at most 1 + 200 + 7 + 10 + 1 + 10 = 229 bytes.
std::string TempName(const std::string& name) {
  return "." + name.substr(0, 200) + ".clone-" + std::to_string(getpid()) + "-" +
         std::to_string(g_clone_counter.fetch_add(1));
}

// Copies the regular file `name` of folder `src` to the temporary `temp` in folder `dst`, with
// its permissions and times.
bool CopyFile(int src, int dst, const std::string& name, const std::string& temp,
              const std::string& rel, std::string* err) {
  // O_NOFOLLOW refuses a source name that has become a link, and the fstat below checks the very
  // file that was opened.
  int in = openat(src, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Fail(err, "cannot read", rel, errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return Fail(err, "not a regular file:", rel, EINVAL);
  }
  // O_EXCL never reuses an existing file, and 0600 keeps the copy private until its own bits are
  // set once it is complete.
  int out = openat(dst, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    close(in);
    return Fail(err, "cannot create a copy of", rel, e);
  }
  bool ok = true;
  int e = 0;
  for (;;) {
    // Null offsets make the kernel advance both file positions, so the read/write fallback
    // continues from where this stopped; 0 means the end of the source.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // These errors mean the in-kernel copy is not available for this pair of files; any other
    // error ends the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      e = errno;
      ok = false;
      break;
    }
    // No in-kernel copy here: plain reads and writes from where it stopped.
    char buf[65536];
    for (;;) {
      ssize_t r = read(in, buf, sizeof buf);
      if (r == 0) break;
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        e = errno;
        ok = false;
        break;
      }
      for (ssize_t done = 0; ok && done < r;) {
        ssize_t w = write(out, buf + done, static_cast<size_t>(r - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          e = errno;
          ok = false;
        } else {
          done += w;
        }
      }
      if (!ok) break;
    }
    break;
  }
  if (ok) {
    // Only the 0777 bits are copied. The times are set after all writing, since writes change the
    // modification time. Failures of either are ignored.
    fchmod(out, st.st_mode & 0777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  close(in);
  // A close error can report a write that failed late, so it fails the copy too.
  if (close(out) != 0 && ok) {
    e = errno;
    ok = false;
  }
  if (!ok) {
    unlinkat(dst, temp.c_str(), 0);
    return Fail(err, "cannot copy", rel, e);
  }
  return true;
}

}  // namespace

bool ConfinedTree::List(std::vector<TreeEntry>* out, std::string* err) const {
  if (fd_ < 0) return Fail(err, "folder tree not open:", root_, EBADF);
  // A descriptor of its own: a duplicate would share the reading position.
  int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(err, "cannot list", root_, errno);
  return ListFolder(fd, "", out, err);
}

bool ConfinedTree::Stat(const std::string& rel, TreeEntry* out) const {
  std::string folder, name;
  SplitRel(rel, &folder, &name);
  // No folders are created and no message is kept: a missing path simply reads as false.
  int dir = OpenFolder(folder, false, nullptr);
  if (dir < 0) return false;
  struct stat st;
  bool ok = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  close(dir);
  if (ok) FillEntry(st, rel, out);
  return ok;
}

bool ConfinedTree::CloneFrom(const ConfinedTree& from, const TreeEntry& e, bool try_link,
                             bool* linked, std::string* err) {
  *linked = false;
  std::string folder, name;
  SplitRel(e.rel, &folder, &name);
  if (name.empty() || name == "." || name == "..") return Fail(err, "not a name:", e.rel, EINVAL);
  if (e.kind == TreeEntry::kOther) return Fail(err, "not a file or folder:", e.rel, EINVAL);
  int dst = OpenFolder(folder, true, err);
  if (dst < 0) return false;
  if (e.kind == TreeEntry::kFolder) {
    // The folder is made 0700 first and opened up only by the fchmodat below; an existing folder
    // is kept and just gets the source's bits.
    bool ok = mkdirat(dst, name.c_str(), 0700) == 0 || errno == EEXIST;
    int made_errno = errno;
    struct stat st;
    // Something other than a folder in the way is an error; a folder gets the source's bits.
    if (ok && fstatat(dst, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      ok = false;
      made_errno = ENOTDIR;
    }
    if (ok) fchmodat(dst, name.c_str(), e.mode & 07777, 0);
    close(dst);
    return ok || Fail(err, "cannot create folder", e.rel, made_errno);
  }
  int src = from.OpenFolder(folder, false, err);
  if (src < 0) {
    close(dst);
    return false;
  }
  std::string temp = TempName(name);
  bool ok;
  if (e.kind == TreeEntry::kLink) {
    char target[4096];
    // The link text gets room for 4095 bytes; readlinkat adds no NUL, so its length n builds the
    // string.
    ssize_t n = readlinkat(src, name.c_str(), target, sizeof target - 1);
    ok = n >= 0 &&
         symlinkat(std::string(target, static_cast<size_t>(n)).c_str(), dst, temp.c_str()) == 0;
    if (!ok) Fail(err, "cannot copy the link", e.rel, errno);
  } else {
    *linked = try_link && linkat(src, name.c_str(), dst, temp.c_str(), 0) == 0;
    ok = *linked || CopyFile(src, dst, name, temp, e.rel, err);
  }
  // The finished temporary takes the final name in one rename, replacing any file there; if that
  // fails, it is removed.
  if (ok && renameat(dst, temp.c_str(), dst, name.c_str()) != 0) {
    ok = Fail(err, "cannot replace", e.rel, errno);
    unlinkat(dst, temp.c_str(), 0);
  }
  close(src);
  close(dst);
  return ok;
}

}  // namespace platform

/*
 * Carries out folder exchange, renames, folder creation, flushing and tree removal with Linux
 * system calls. RemoveTree checks the top path with lstat and hands an opened folder to
 * EmptyFolder, which walks the tree through descriptors relative to each parent, so symbolic links
 * are unlinked rather than entered. Fail builds the message and returns false, which lets callers
 * write "return rc == 0 || Fail(...)". Functions taking int* error hand back errno for the caller
 * to tell cases apart.
 */
#include "platform/folder_switch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// err may be null; the message reads "what path: reason".
bool Fail(std::string* err, const std::string& what, const std::string& path, int e) {
  if (err) *err = what + " " + path + ": " + strerror(e);
  return false;
}

// O_NOFOLLOW makes a link in place of name fail instead of being entered; an interrupted open is
// retried.
int OpenNoFollow(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties the folder open as `fd` (`shown` names it in messages); closes `fd`.
bool EmptyFolder(int fd, const std::string& shown, std::string* err) {
  // On success the DIR owns fd and closedir below closes it; on failure fd is closed here.
  DIR* d = fdopendir(fd);
  if (!d) {
    int e = errno;
    close(fd);
    return Fail(err, "cannot list", shown, e);
  }
  // Names first, removal after: removing while reading may skip entries.
  std::vector<std::string> names;
  while (dirent* de = readdir(d)) {
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
  }
  bool ok = true;
  for (const std::string& n : names) {
    struct stat st;
    // A name gone since the listing is skipped; AT_SYMLINK_NOFOLLOW makes a link to a folder look
    // like a link, so it goes to plain unlinkat.
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = shown + "/" + n;
    if (S_ISDIR(st.st_mode)) {
      // Owner read, write and search are added, keeping the other bits, so its entries can be
      // listed and removed.
      if ((st.st_mode & 0700) != 0700) fchmodat(fd, n.c_str(), (st.st_mode | 0700) & 07777, 0);
      int sub = OpenNoFollow(fd, n.c_str(), O_RDONLY | O_DIRECTORY);
      if (sub < 0) {
        // A failure is recorded and the walk goes on with the other names; err keeps the last
        // failure.
        ok = Fail(err, "cannot enter", path, errno);
        continue;
      }
      if (!EmptyFolder(sub, path, err)) ok = false;
      // Removal is tried even if emptying failed, and then fails with its own message.
      if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) ok = Fail(err, "cannot remove", path, errno);
    } else if (unlinkat(fd, n.c_str(), 0) != 0) {
      ok = Fail(err, "cannot remove", path, errno);
    }
  }
  closedir(d);
  return ok;
}

}  // namespace

bool GetPathId(const std::string& path, PathId* out) {
  struct stat st;
  // lstat: for a link, the identity is the link's own.
  if (lstat(path.c_str(), &st) != 0) return false;
  out->dev = st.st_dev;
  out->ino = st.st_ino;
  out->mode = st.st_mode;
  return true;
}

bool CanonicalFolder(const std::string& path, std::string* out, std::string* err) {
  // realpath with nullptr allocates the result, freed after copying.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return Fail(err, "cannot resolve", path, errno);
  *out = real;
  free(real);
  struct stat st;
  if (stat(out->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Anything but a folder is reported as ENOTDIR.
    return Fail(err, "not a folder:", *out, ENOTDIR);
  }
  return true;
}

bool ExchangePaths(const std::string& a, const std::string& b, int* error) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  *error = errno;
  return false;
}

bool RenamePath(const std::string& from, const std::string& to, int* error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = errno;
  return false;
}

bool MakeFolder(const std::string& path, unsigned mode, int* error) {
  // Made owner-only first, so until chmod widens it no one else has access.
  if (mkdir(path.c_str(), 0700) != 0) {
    *error = errno;
    return false;
  }
  // The umask applied to mkdir; the mode asked for is the folder's own.
  chmod(path.c_str(), mode & 07777);
  return true;
}

bool SyncFileSystem(const std::string& path, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(err, "cannot open", path, errno);
  int rc = syncfs(fd);
  int e = errno;
  close(fd);
  // errno is saved before close, which may change it.
  return rc == 0 || Fail(err, "cannot flush", path, e);
}

bool SyncFolder(const std::string& path, std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(err, "cannot open", path, errno);
  int rc = fsync(fd);
  int e = errno;
  close(fd);
  return rc == 0 || Fail(err, "cannot flush", path, e);
}

bool HardLinksSupported(const std::string& path) {
  // pathconf also returns -1 when it fails, for example on a missing path, so that case counts as
  // supported; a limit of 1 gives false.
  long max = pathconf(path.c_str(), _PC_LINK_MAX);
  // -1 without errno: no limit.
  return max < 0 || max > 1;
}

bool RemoveTree(const std::string& path, std::string* err) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as success; any other lstat failure is reported.
    return errno == ENOENT || Fail(err, "cannot look at", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    // A symbolic link, even one to a folder, is removed itself.
    return unlink(path.c_str()) == 0 || Fail(err, "cannot remove", path, errno);
  }
  if ((st.st_mode & 0700) != 0700) chmod(path.c_str(), (st.st_mode | 0700) & 07777);
  int fd = OpenNoFollow(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(err, "cannot enter", path, errno);
  bool ok = EmptyFolder(fd, path, err);
  // rmdir runs even when emptying failed; its failure replaces the result, otherwise ok carries
  // any error from inside.
  if (rmdir(path.c_str()) != 0) return Fail(err, "cannot remove", path, errno);
  return ok;
}

}  // namespace platform

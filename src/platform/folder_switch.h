// Switching a whole folder in one step, and the file-system chores around it: the atomic exchange
// of two paths, flushing to the disk, telling whether hard links can be made, removing a tree.
#ifndef QORU_PLATFORM_FOLDER_SWITCH_H_
#define QORU_PLATFORM_FOLDER_SWITCH_H_

#include <cstdint>
#include <string>

namespace platform {

// What a path names, without following a symbolic link there: its file system and inode. A
// folder keeps its identity when it is renamed or exchanged.
struct PathId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  unsigned mode = 0;  // type and permission bits
  bool operator==(const PathId& o) const { return dev == o.dev && ino == o.ino; }
};
bool GetPathId(const std::string& path, PathId* out);

// The canonical form of an existing folder's path: every symbolic link on the way resolved.
bool CanonicalFolder(const std::string& path, std::string* out, std::string* err);

// Exchanges two existing paths in one step (renameat2 with RENAME_EXCHANGE): at every moment
// each path names one of the two. False with *error = errno; EINVAL or ENOSYS when the file
// system (or the kernel) cannot exchange, EXDEV across file systems or mounts.
bool ExchangePaths(const std::string& a, const std::string& b, int* error);

// Renames `from` to `to` (replacing an empty folder or a file of that name).
bool RenamePath(const std::string& from, const std::string& to, int* error);

// Makes the folder `path` with permission bits `mode` (the umask does not apply). False with
// *error = errno (EEXIST when something is there).
bool MakeFolder(const std::string& path, unsigned mode, int* error);

// Writes what the file system that holds `path` keeps in memory to the disk (syncfs).
bool SyncFileSystem(const std::string& path, std::string* err);
// Makes the entries of a folder durable (fsync of the folder).
bool SyncFolder(const std::string& path, std::string* err);

// False when the file system that holds `path` allows no second name for a file (a link count
// limit of 1, as FAT file systems have).
bool HardLinksSupported(const std::string& path);

// Removes the tree at `path`: a symbolic link anywhere in it is removed itself, never followed;
// folders without write permission are made writable first, so our own read-only folders go too.
// A missing path is success.
bool RemoveTree(const std::string& path, std::string* err);

}  // namespace platform

#endif  // QORU_PLATFORM_FOLDER_SWITCH_H_

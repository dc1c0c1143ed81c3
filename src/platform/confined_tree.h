// A folder tree that file operations cannot leave.
//
// Every relative path is walked one component at a time from an open descriptor of the root,
// refusing symbolic links and ".." on the way, so that nothing is created or replaced outside the
// root even when a folder inside it has been replaced by a symbolic link. Files are replaced whole:
// the content goes to a temporary name in the same folder and is renamed over the old file only
// when it is complete, so a crash or a full disk never leaves a half-written file behind.
#ifndef QORU_PLATFORM_CONFINED_TREE_H_
#define QORU_PLATFORM_CONFINED_TREE_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

class ReplacingFile;

// One entry of a tree, as lstat sees it (links are not followed).
struct TreeEntry {
  enum Kind { kFolder, kFile, kLink, kOther };
  std::string rel;  // '/' separated, relative to the root
  Kind kind = kOther;
  uint64_t dev = 0, ino = 0, size = 0;
  int64_t mtime_ns = 0;
  unsigned mode = 0;  // permission bits
  // The same file, unchanged as far as its inode and times tell.
  bool SameAs(const TreeEntry& o) const {
    return kind == o.kind && dev == o.dev && ino == o.ino && size == o.size &&
           mtime_ns == o.mtime_ns;
  }
};

class ConfinedTree {
 public:
  ConfinedTree() = default;
  ~ConfinedTree();
  ConfinedTree(const ConfinedTree&) = delete;
  ConfinedTree& operator=(const ConfinedTree&) = delete;

  // Opens the root folder (a symbolic link naming the root itself is followed: the caller chose
  // it), creating it and its parents when missing.
  bool Open(const std::string& root, std::string* err);
  bool is_open() const { return fd_ >= 0; }
  void Close();

  // Creates the folder chain `rel` (components separated by '/', empty and "." components
  // ignored) below the root. Existing folders are left alone; a component that exists as
  // anything other than a real folder is an error.
  bool MakeFolders(const std::string& rel, std::string* err);

  // Starts replacing the file `rel` below the root, creating its folders. `mode` holds the
  // permission bits for the new file (the umask applies). With `keep_exec_bits`, the execute bits
  // of an existing file of that name are added, so a package without Unix modes does not turn an
  // installed program into a plain file. Fails, leaving everything as it was, when the name is a
  // folder or an existing file without any write permission (a read-only file is not replaced).
  bool BeginFile(const std::string& rel, unsigned mode, bool keep_exec_bits, ReplacingFile* out,
                 std::string* err);

  // Removes the file `rel` (a symbolic link is removed itself, never followed).
  bool RemoveFile(const std::string& rel, std::string* err);

  // Every entry below the root, each folder before what it holds; symbolic links are listed,
  // never followed.
  bool List(std::vector<TreeEntry>* out, std::string* err) const;
  // The entry `rel`; false when it is missing or a folder on its way cannot be entered.
  bool Stat(const std::string& rel, TreeEntry* out) const;
  // Makes `e` (an entry of `from`, listed by from.List) here under the same name: a folder with
  // its permissions (an existing folder is kept); a file as a second name of the same file when
  // `try_link` and the file system allows it (*linked), else as a copy with its permissions and
  // times; a symbolic link as a link with the same text (never followed). An existing file of
  // the name is replaced in one step. Other kinds (FIFOs, sockets, devices) are refused.
  bool CloneFrom(const ConfinedTree& from, const TreeEntry& e, bool try_link, bool* linked,
                 std::string* err);

 private:
  // Opens the folder `rel` below the root; creates missing components when `create`.
  int OpenFolder(const std::string& rel, bool create, std::string* err) const;

  int fd_ = -1;
  std::string root_;
};

// A file being written under a temporary name; see ConfinedTree::BeginFile.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();  // abandons an uncommitted file
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool Write(const void* data, size_t size, std::string* err);
  // Sets the access and modification times (seconds since 1970, UTC), then renames the file over
  // its final name.
  bool Commit(int64_t access_time, int64_t modify_time, std::string* err);
  // For a settings file that must survive a crash or a power cut whole: the content is flushed
  // to the disk before the rename, and the folder after it. The times stay as written.
  bool CommitSynced(std::string* err);
  // Removes the temporary file; the old file of the final name stays as it was.
  void Abandon();

 private:
  friend class ConfinedTree;
  // Closes (after an fsync when `synced`), sets the times when given, renames.
  bool Finish(const struct timespec* times, bool synced, std::string* err);

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;
  std::string final_name_;
  std::string display_;  // the relative path, for messages
};

}  // namespace platform

#endif  // QORU_PLATFORM_CONFINED_TREE_H_

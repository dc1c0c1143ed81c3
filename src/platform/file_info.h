// File and folder queries and the few file chores the programs need.
#ifndef QORU_PLATFORM_FILE_INFO_H_
#define QORU_PLATFORM_FILE_INFO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True when a file or folder of that name exists (the file system reports attributes for it).
bool Exists(const std::string& path);

bool IsDirectory(const std::string& path);

// A regular file opened once for reading. The name is opened (never waiting: O_NONBLOCK) and
// the descriptor itself is checked, so what is read is what was checked: a name that is checked
// first and opened after can meanwhile become a FIFO, whose open waits for a writer for good.
class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  enum class Links { kFollow, kRefuse };
  // False with *err (optional) when the name cannot be opened or is anything but a regular file
  // (a folder, a FIFO, a device, a socket); with Links::kRefuse also when its last component is a
  // symbolic link (the folders on the way may be links). *missing (optional) tells "cannot be
  // opened" (true) from "opened, but not a regular file" (false).
  bool Open(const std::string& path, Links links, std::string* err, bool* missing = nullptr);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // Up to `n` bytes from the current position; 0 at the end, -1 on an error.
  long Read(void* buffer, size_t n);
  // As lseek: SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1.
  int64_t Seek(int64_t offset, int whence);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Reads at most `limit` bytes of a regular file into *data (a RegularFile, so anything else is
// refused without waiting: a FIFO in place of a settings file would otherwise block the open
// until a writer comes). *opened (optional) tells whether the file was opened, so that a caller
// can tell "cannot be opened" from "cannot be read".
bool ReadRegularFile(const std::string& path, size_t limit, std::string* data, bool* opened,
                     std::string* err, RegularFile::Links links = RegularFile::Links::kFollow);

// Last modification time in seconds since 1970-01-01 UTC.
bool GetModificationTime(const std::string& path, int64_t* seconds);
bool SetModificationTime(const std::string& path, int64_t seconds);

struct DirEntry {
  std::string name;  // base name
  bool is_directory = false;
  int64_t mtime = 0;  // seconds since 1970-01-01 UTC
};

// The entries of a folder, without "." and "..", in no particular order.
bool ListDirectory(const std::string& path, std::vector<DirEntry>* entries, std::string* err);

// Creates the folder and its missing parents; an existing folder is fine.
bool CreateDirectories(const std::string& path, std::string* err);

bool RemoveFile(const std::string& path);

// Current time in seconds since 1970-01-01 UTC.
int64_t NowUnixSeconds();

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The current local date and time.
LocalTime NowLocal();

}  // namespace platform

#endif  // QORU_PLATFORM_FILE_INFO_H_

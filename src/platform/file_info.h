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

// Reads at most `limit` bytes of a regular file into *data. Anything else (a folder, a FIFO, a
// device, a socket) is refused without waiting: a FIFO in place of a settings file would
// otherwise block the open until a writer comes. *opened (optional) tells whether the file was
// opened, so that a caller can tell "cannot be opened" from "cannot be read".
bool ReadRegularFile(const std::string& path, size_t limit, std::string* data, bool* opened,
                     std::string* err);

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

// Large files read and written in pieces: a package cut into chunks, a base copied into the
// output of a delta download. Nothing here holds a whole file in memory.
#ifndef QORU_PLATFORM_FILE_STREAM_H_
#define QORU_PLATFORM_FILE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A regular file opened for reading. Anything else (a folder, a FIFO, a device) is refused
// without waiting: a FIFO in a package's place would otherwise block the open until a writer
// comes.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Open(const std::string& path, std::string* err);
  // The file's length when it was opened.
  uint64_t size() const { return size_; }
  // Reads up to `n` bytes at the current position; *got is 0 at the end of the file.
  bool Read(void* buf, size_t n, size_t* got, std::string* err);
  // Reads exactly `n` bytes at `offset`; false when the file ends first.
  bool ReadAt(uint64_t offset, void* buf, size_t n, std::string* err);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

// A regular file written at offsets. Created when missing (mode 0644), kept as it is otherwise;
// a symbolic link or anything but a regular file in its place is refused, so nothing is ever
// written through a link that someone else planted.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  bool Open(const std::string& path, std::string* err);
  // Cuts or extends the file to `length` bytes (an extension reads as zeros).
  bool SetLength(uint64_t length, std::string* err);
  bool WriteAt(uint64_t offset, const void* data, size_t n, std::string* err);
  // Puts what was written so far on the disk (fdatasync): a record that vouches for these
  // bytes may be written after it.
  bool Sync(std::string* err);
  // Closes; false when the close reports an error of an earlier write.
  bool Close(std::string* err);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform

#endif  // QORU_PLATFORM_FILE_STREAM_H_

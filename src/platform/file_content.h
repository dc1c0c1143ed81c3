// Whole-file chores of the download engine: a small file replaced so that a crash or power cut
// leaves either the old or the new content, and a read-only view of a large file's bytes.
#ifndef QORU_PLATFORM_FILE_CONTENT_H_
#define QORU_PLATFORM_FILE_CONTENT_H_

#include <cstddef>
#include <string>

namespace platform {

// Writes `data` to `path` + ".tmp", flushes it to the disk and renames it over `path`.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* err);

// The bytes of a regular file, mapped read-only for the object's life.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False (with *err) when `path` is not a regular file or cannot be mapped. An empty file maps
  // to size 0 and no data.
  bool Open(const std::string& path, std::string* err);
  const unsigned char* data() const { return static_cast<const unsigned char*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform

#endif  // QORU_PLATFORM_FILE_CONTENT_H_

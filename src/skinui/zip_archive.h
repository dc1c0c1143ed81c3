// Read-only access to a zip archive held in memory (the skin archive embedded in a program).
#ifndef QORU_SKINUI_ZIP_ARCHIVE_H_
#define QORU_SKINUI_ZIP_ARCHIVE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace skinui {

class ZipArchive {
 public:
  ZipArchive() = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Keeps a copy of the bytes and reads the archive's directory. False when it is no zip archive.
  bool Open(const void* data, size_t size, std::string* err);
  // Reads the archive from a file into memory and opens it.
  bool OpenFile(const std::string& path, std::string* err);

  // The names of the archive's files, in archive order.
  const std::vector<std::string>& Names() const { return names_; }
  // Reads one member. Names match exactly first, then without regard to ASCII case and with "\"
  // taken as "/", as layouts written on Windows name their images.
  bool Read(const std::string& name, std::string* out, std::string* err) const;

 private:
  std::string data_;
  std::vector<std::string> names_;
};

}  // namespace skinui

#endif  // QORU_SKINUI_ZIP_ARCHIVE_H_

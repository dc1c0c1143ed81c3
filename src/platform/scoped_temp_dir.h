// A private temporary folder, removed with its contents at scope end (tests and tools).
#ifndef QORU_PLATFORM_SCOPED_TEMP_DIR_H_
#define QORU_PLATFORM_SCOPED_TEMP_DIR_H_

#include <string>

namespace platform {

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // Creates a fresh folder under $TMPDIR (default /tmp), mode 0700.
  bool Create();
  // The folder, without a trailing '/'; empty before Create().
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform

#endif  // QORU_PLATFORM_SCOPED_TEMP_DIR_H_

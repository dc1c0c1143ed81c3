/*
 * Makes a private temporary folder with mkdtemp and removes it with everything inside when the
 * object is destroyed.
 */
#include "platform/scoped_temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
  std::filesystem::remove_all(path_, ec);
}

bool ScopedTempDir::Create() {
  const char* tmp = getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp.
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string templ = base + "/qoru-XXXXXX";
  // mkdtemp rewrites XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return false;
  path_ = buf.data();
  return true;
}

}  // namespace platform

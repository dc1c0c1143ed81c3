// Whole archives are outside input: whatever the bytes, opening, reading every entry's
// information (names, attributes, the extended-timestamp block) and extracting never crashes and
// never writes outside the root folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/unzip_layer.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path top = [] {
    char tmpl[] = "/tmp/unzip_fuzz.XXXXXX";
    static fs::path made = mkdtemp(tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return made;
  }();
  const fs::path root = top / "root";
  fs::remove_all(top / "root");
  fs::create_directories(root);
  const std::string archive = (top / "in.zip").string();
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string err;
  if (auto a = unzip::UnzipArchive::Open(archive, root.string(), &err)) {
    unzip::ZipEntry count;
    a->GetItem(-1, &count, &err);
    for (int i = 0; i < count.index && i < 64; ++i) {
      unzip::ZipEntry e;
      if (a->GetItem(i, &e, &err) && !e.name.empty()) a->Extract(i, e.name, &err);
    }
  }
  // Only the archive and the root may exist in the top folder.
  for (const auto& entry : fs::directory_iterator(top)) {
    if (entry.path() != root && entry.path() != archive) abort();
  }
  return 0;
}

// Test helper: writes crafted ZIP archives with minizip's zip side, with control over the host
// system byte, the external attributes, the MS-DOS time, the local extra field and (raw entries)
// the declared size and CRC; or plain archives as bytes in memory (ZipBytes).
#ifndef QORU_COMMON_TESTING_ZIP_WRITER_H_
#define QORU_COMMON_TESTING_ZIP_WRITER_H_

#include <minizip/zip.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

struct Entry {
  std::string name;
  std::string data;
  unsigned host = 0;      // high byte of version-made-by: 0 MS-DOS, 3 Unix
  uint32_t external = 0;  // external attributes
  uint32_t dos_time = (uint32_t{(2024 - 1980) << 9 | 3 << 5 | 7} << 16) | (9 << 11 | 5 << 5);
  std::string local_extra;  // raw local extra field
  bool raw = false;         // store `data` as is, declaring `declared_size` and `crc`
  uint64_t declared_size = 0;
  uint32_t crc = 0;
  bool deflate = true;
};

inline bool WriteZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  for (const Entry& e : entries) {
    zip_fileinfo fi = {};
    fi.dosDate = e.dos_time;
    fi.external_fa = e.external;
    int method = e.raw ? 0 : (e.deflate ? Z_DEFLATED : 0);
    if (zipOpenNewFileInZip4_64(
            z, e.name.c_str(), &fi, e.local_extra.data(), static_cast<uInt>(e.local_extra.size()),
            nullptr, 0, nullptr, method, Z_DEFAULT_COMPRESSION, e.raw ? 1 : 0, -MAX_WBITS,
            DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (e.host << 8) | 20, 0, 0) != ZIP_OK) {
      zipClose(z, nullptr);
      return false;
    }
    zipWriteInFileInZip(z, e.data.data(), static_cast<unsigned>(e.data.size()));
    if (e.raw) {
      zipCloseFileInZipRaw64(z, e.declared_size, e.crc);
    } else {
      zipCloseFileInZip(z);
    }
  }
  return zipClose(z, nullptr) == ZIP_OK;
}

// The bytes of an archive of plain deflated members (name, contents), for tests that hand a zip
// to a reader in memory.
inline std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& members) {
  char path[] = "/tmp/ziptest_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::vector<Entry> entries;
  for (const auto& [name, data] : members) {
    Entry e;
    e.name = name;
    e.data = data;
    e.dos_time = 0;
    entries.push_back(std::move(e));
  }
  std::string out;
  if (WriteZip(path, entries)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
  }
  unlink(path);
  return out;
}

// A "UT" extended-timestamp block with the given flag bits and times in flag order.
inline std::string UtBlock(unsigned flags, const std::vector<uint32_t>& times) {
  std::string b = "UT";
  uint16_t size = static_cast<uint16_t>(1 + 4 * times.size());
  b += static_cast<char>(size & 0xFF);
  b += static_cast<char>(size >> 8);
  b += static_cast<char>(flags);
  for (uint32_t t : times) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((t >> (8 * i)) & 0xFF);
  }
  return b;
}

}  // namespace ziptest

#endif  // QORU_COMMON_TESTING_ZIP_WRITER_H_

/*
 * Tests ZipPackage and the manifest readers on archives written into a temporary folder: a
 * well-formed package, archives that each break one rule Open enforces, archives whose header
 * understates or states the inflated size, and manifests wrong in kind or syntax. Deflate and
 * WriteLyingZip build the lying archive by storing precompressed data and closing the entry with a
 * size the caller chooses, so only the header's size disagrees with the content.
 */
#include "effects/io/zip_package.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <fstream>

#include "common/testing/test_support.h"
#include "common/testing/zip_writer.h"

namespace effects {
namespace {

class ZipPackageTest : public ::testing::Test {
 protected:
  // The ofstream is a temporary, closed at the end of the statement, so the bytes are on disk
  // before the path is returned; each call replaces a file of the same name.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.str() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  testsupport::TempTree dir_{"zip_package_test"};
};

// Raw deflate bytes of `data`, for entries whose header lies about their size.
std::string Deflate(const std::string& data) {
  z_stream s = {};
  // Negative window bits give raw deflate without a zlib header, as zip entries store it.
  deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  // deflateBound is large enough for a single Z_FINISH call to complete the stream.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// An archive with one deflated entry whose header claims `declared` bytes.
bool WriteLyingZip(const std::string& path, const std::string& name, const std::string& data,
                   uint64_t declared) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo fi = {};
  // The final 1 asks for a raw entry: the bytes written are stored as given, not compressed again.
  if (zipOpenNewFileInZip2(z, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                           1) != ZIP_OK) {
    return false;
  }
  std::string raw = Deflate(data);
  zipWriteInFileInZip(z, raw.data(), static_cast<unsigned>(raw.size()));
  // Records the caller's size but the true CRC of the data, so only the size lies.
  zipCloseFileInZipRaw64(
      z, declared,
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  return zipClose(z, nullptr) == ZIP_OK;
}

TEST_F(ZipPackageTest, ReadsEntriesAndManifest) {
  std::string path = Write("ok.zip", ziptest::ZipBytes({
                                         {"manifest.json", R"({"format":"qoru-x","version":1})"},
                                         {"dir/a.bin", std::string(1000, 'a')},
                                     }));
  ZipPackage package;
  std::string err;
  ASSERT_EQ(package.Open(path, ZipLimits(), &err), ST_OK) << err;
  ASSERT_NE(package.Find("dir/a.bin"), nullptr);
  EXPECT_EQ(*package.Find("dir/a.bin"), std::string(1000, 'a'));
  EXPECT_EQ(package.Find("a.bin"), nullptr);
  Json::Value manifest;
  EXPECT_EQ(ReadManifest(package, "qoru-x", &manifest, &err), ST_OK) << err;
  EXPECT_EQ(ReadManifest(package, "qoru-y", &manifest, &err), ST_E_INVALID_FILE);
}

// Limits: 4 entries, 1 MiB per entry and 1.5 MiB in total, so the 1 MiB + 1 byte entry fails
// alone, and two 1 MiB entries pass each check but total 2 MiB.
TEST_F(ZipPackageTest, RefusesHostileArchives) {
  ZipLimits small;
  small.max_entries = 4;
  small.max_entry_bytes = 1 << 20;
  small.max_total_bytes = 3 << 19;
  const std::string mb(1 << 20, 'z');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
  } cases[] = {
      {"parent component", {{"../evil.png", "x"}}},
      {"inner parent component", {{"a/../../evil.png", "x"}}},
      {"absolute name", {{"/etc/evil", "x"}}},
      {"backslash climb", {{"..\\evil", "x"}}},
      {"drive name", {{"C:/evil", "x"}}},
      {"duplicate name", {{"a.png", "x"}, {"a.png", "y"}}},
      {"too many entries", {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}}},
      {"entry over its limit", {{"big", mb + "!"}}},
      {"total over its limit", {{"a", mb}, {"b", mb}}},
      {"not a zip", {}},
  };
  for (const Case& c : cases) {
    // The "not a zip" case writes bytes that start as a zip entry does but are no archive.
    std::string bytes = c.members.empty() ? "PK\3\4 garbage" : ziptest::ZipBytes(c.members);
    ZipPackage package;
    std::string err;
    EXPECT_EQ(package.Open(Write("bad.zip", bytes), small, &err), ST_E_INVALID_FILE) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
  }
  ZipPackage package;
  std::string err;
  // Both a missing path and a folder are reported as not found rather than as an invalid file.
  EXPECT_EQ(package.Open(dir_.str() + "/missing.zip", small, &err), ST_E_FILE_NOT_FOUND);
  EXPECT_EQ(package.Open(dir_.str(), small, &err), ST_E_FILE_NOT_FOUND);
}

// A bomb whose header claims a few bytes is stopped by what it inflates to, not by its header.
TEST_F(ZipPackageTest, CountsInflatedBytesNotHeaders) {
  ZipLimits small;
  small.max_entry_bytes = 1 << 20;
  const std::string big(8 << 20, '\0');
  // A header claiming 100 bytes and one claiming the true 8 MiB are refused alike, since 8 MiB
  // inflated exceeds the 1 MiB entry limit whatever the header says.
  for (uint64_t declared : {uint64_t{100}, uint64_t{8} << 20}) {
    std::string path = dir_.str() + "/bomb" + std::to_string(declared) + ".zip";
    ASSERT_TRUE(WriteLyingZip(path, "frame.png", big, declared));
    ZipPackage package;
    std::string err;
    EXPECT_EQ(package.Open(path, small, &err), ST_E_INVALID_FILE) << declared;
  }
}

// Each archive opens fine; the refusal must come from ReadManifest, for a wrong type, wrong
// version, trailing text or a repeated key.
TEST(ManifestTest, RefusesWrongKindsAndBadJson) {
  for (const char* text : {
           "",
           "[]",
           "{\"format\":\"qoru-x\"}",
           "{\"format\":\"qoru-x\",\"version\":2}",
           "{\"format\":1,\"version\":1}",
           "{\"format\":\"qoru-x\",\"version\":\"1\"}",
           "{\"format\":\"qoru-x\",\"version\":1} trailing",
           "{\"format\":\"qoru-x\",\"version\":1,\"format\":\"qoru-x\"}",
       }) {
    testsupport::TempTree dir("zip_package_test");
    std::string path = dir.str() + "/m.zip";
    std::ofstream(path, std::ios::binary) << ziptest::ZipBytes({{"manifest.json", text}});
    ZipPackage package;
    std::string err;
    ASSERT_EQ(package.Open(path, ZipLimits(), &err), ST_OK);
    Json::Value manifest;
    EXPECT_EQ(ReadManifest(package, "qoru-x", &manifest, &err), ST_E_INVALID_FILE) << text;
  }
  // 1000 nested arrays exceed ParseJson's depth limit of 64.
  std::string deep(1000, '[');
  Json::Value v;
  std::string err;
  EXPECT_FALSE(ParseJson(deep, &v, &err));
}

}  // namespace
}  // namespace effects

/*
 * Checks MD5_CTX against known digests, each fed from memory and also written to a file and read
 * back by GetFileMD5, then a file larger than one read piece, and a missing file.
 */
#include "updater/download/md5.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tamu {
namespace {

TEST(Md5, KnownDigestsAndFiles) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The random seed plus the array's address gives each run its own scratch folder, so runs side
  // by side do not share files.
  auto dir = std::filesystem::temp_directory_path() /
             ("md5_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              std::to_string(reinterpret_cast<uintptr_t>(&vectors)));
  std::filesystem::create_directories(dir);
  for (const auto& [text, digest] : vectors) {
    MD5_CTX ctx;
    ctx.Update(text.data(), text.size());
    EXPECT_EQ(ctx.FinalHex(), digest);
    std::string path = (dir / "f").string();
    // Every vector rewrites the same file "f", so the empty text gives an empty file.
    std::ofstream(path, std::ios::binary) << text;
    std::string out;
    EXPECT_TRUE(MD5_CTX::GetFileMD5(out, path));
    EXPECT_EQ(out, digest);
  }
  // A file larger than one read piece gives the digest of the whole.
  std::string big(3 * 1024 * 1024 + 17, 'q');
  // 3 MiB + 17 bytes takes four 1 MiB reads in GetFileMD5, the last one only 17 bytes long.
  std::ofstream((dir / "big").string(), std::ios::binary) << big;
  MD5_CTX whole;
  whole.Update(big.data(), big.size());
  std::string out;
  EXPECT_TRUE(MD5_CTX::GetFileMD5(out, (dir / "big").string()));
  EXPECT_EQ(out, whole.FinalHex());

  std::string untouched = "keep";
  EXPECT_FALSE(MD5_CTX::GetFileMD5(untouched, (dir / "missing").string()));
  EXPECT_EQ(untouched, "keep");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamu

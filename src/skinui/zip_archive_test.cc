/*
 * Tests ZipArchive on archives built by ziptest::ZipBytes: listing and finding members, refusing
 * bytes that are not a zip archive, and failing the read of a damaged member.
 */
#include "skinui/zip_archive.h"

#include <gtest/gtest.h>

#include "common/testing/zip_writer.h"

namespace skinui {
namespace {

TEST(ZipArchive, ReadsMembersByExactThenFoldedName) {
  std::string bytes =
      ziptest::ZipBytes({{"Win.xml", "<Window/>"}, {"img/Bg.png", std::string(5000, 'x')}});
  ZipArchive zip;
  std::string err, out;
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size(), &err)) << err;
  // Names keep archive order and their case.
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"Win.xml", "img/Bg.png"}));
  ASSERT_TRUE(zip.Read("Win.xml", &out, &err));
  EXPECT_EQ(out, "<Window/>");
  // Different case and a backslash still find the member by folding.
  ASSERT_TRUE(zip.Read("IMG\\bg.PNG", &out, &err)) << err;
  EXPECT_EQ(out, std::string(5000, 'x'));
  EXPECT_FALSE(zip.Read("nothere.png", &out, &err));
  EXPECT_NE(err.find("nothere.png"), std::string::npos);
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
  std::string good = ziptest::ZipBytes({{"a.txt", std::string(3000, 'a')}});
  ZipArchive zip;
  std::string err;
  for (const std::string& bad :
       {std::string(), std::string("PK\x03\x04garbage"), good.substr(0, good.size() - 10)}) {
    EXPECT_FALSE(zip.Open(bad.data(), bad.size(), &err)) << bad.size();
  }
}

TEST(ZipArchive, DamagedMemberFailsItsRead) {
  std::string bytes = ziptest::ZipBytes({{"a.txt", std::string(3000, 'a')}});
  // Flip a byte inside the compressed data (after the 30-byte local header and the name).
  bytes[30 + 5 + 3] ^= 0x55;
  ZipArchive zip;
  std::string err, out;
  // The directory is intact, so Open succeeds; the damage only shows when the member is read and
  // decompressed.
  ASSERT_TRUE(zip.Open(bytes.data(), bytes.size(), &err)) << err;
  EXPECT_FALSE(zip.Read("a.txt", &out, &err));
}

}  // namespace
}  // namespace skinui

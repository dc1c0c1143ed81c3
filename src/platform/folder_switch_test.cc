/*
 * Checks RemoveTree and ExchangePaths on a temporary tree: removal must unlink symbolic links
 * rather than follow them and must clear a read-only folder, and an exchange must move each
 * folder's identity to the other name and report errno for a missing path.
 */
#include "platform/folder_switch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Removing a version's folder never reaches through a link planted in it, and our own read-only
// folders go too.
TEST(FolderSwitchTest, RemoveTreeFollowsNoLinkAndTakesReadOnlyFolders) {
  testsupport::TempTree tmp("folder_switch");
  fs::path tree = tmp.path() / "tree", outside = tmp.path() / "outside";
  WriteFile(outside / "keep.txt", "keep", true);
  WriteFile(tree / "ro/inner.txt", "x", true);
  fs::create_directory_symlink(outside, tree / "link-to-outside");
  fs::create_symlink(outside / "keep.txt", tree / "ro/link-to-file");
  // 0555 leaves the owner no write, so RemoveTree must chmod before removing the entries inside.
  fs::permissions(tree / "ro", fs::perms(0555));
  std::string err;
  EXPECT_TRUE(platform::RemoveTree(tree.string(), &err)) << err;
  // symlink_status sees even a dangling link, so nothing at all may remain at the path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // The file behind both links survives.
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
  EXPECT_TRUE(platform::RemoveTree(tree.string(), &err)) << "a missing tree is no error";
}

TEST(FolderSwitchTest, ExchangeSwapsTwoFoldersKeepingTheirIdentity) {
  testsupport::TempTree tmp("folder_switch");
  fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  WriteFile(a / "v", "A", true);
  WriteFile(b / "v", "B", true);
  platform::PathId ia, ib;
  ASSERT_TRUE(platform::GetPathId(a.string(), &ia));
  ASSERT_TRUE(platform::GetPathId(b.string(), &ib));
  int error = 0;
  ASSERT_TRUE(platform::ExchangePaths(a.string(), b.string(), &error)) << error;
  EXPECT_EQ(ReadFile(a / "v"), "B");
  platform::PathId now;
  ASSERT_TRUE(platform::GetPathId(a.string(), &now));
  // After the swap, a names the inode b had.
  EXPECT_TRUE(now == ib);
  EXPECT_FALSE(platform::ExchangePaths(a.string(), (tmp.path() / "missing").string(), &error));
  // The exchange fails with ENOENT when one side is missing.
  EXPECT_EQ(error, ENOENT);
}

}  // namespace

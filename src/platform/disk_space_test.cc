#include "platform/disk_space.h"

#include <gtest/gtest.h>

namespace {

// Paths that do not exist (yet) are measured at their nearest existing folder: the same file
// system, the same figures' unit.
TEST(DiskSpaceTest, PathsNotYetMadeAreMeasuredAtTheirNearestFolder) {
  platform::DiskSpace root, below, here, relative;
  std::string err;
  ASSERT_TRUE(platform::GetDiskSpace("/", &root, &err)) << err;
  EXPECT_GT(root.block_size, 0u);
  ASSERT_TRUE(platform::GetDiskSpace("/qoru-no-such-folder/a/b/", &below, &err)) << err;
  EXPECT_EQ(below.block_size, root.block_size);
  ASSERT_TRUE(platform::GetDiskSpace(".", &here, &err)) << err;
  ASSERT_TRUE(platform::GetDiskSpace("qoru-no-such-folder/x", &relative, &err)) << err;
  EXPECT_EQ(relative.block_size, here.block_size);
}

}  // namespace

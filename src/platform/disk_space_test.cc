#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include "platform/scoped_temp_dir.h"

namespace {

TEST(DiskSpaceTest, PathsNotYetMadeAreMeasuredAtTheirNearestFolder) {
  platform::ScopedTempDir tmp;
  ASSERT_TRUE(tmp.Create());
  platform::DiskSpace here, below;
  std::string err;
  ASSERT_TRUE(platform::GetDiskSpace(tmp.path(), &here, &err)) << err;
  ASSERT_TRUE(platform::GetDiskSpace(tmp.path() + "/a/b/c/", &below, &err)) << err;
  EXPECT_GT(here.block_size, 0u);
  EXPECT_GT(here.available, 0u);
  EXPECT_EQ(below.block_size, here.block_size);
  ASSERT_TRUE(platform::GetDiskSpace("relative/not/there", &below, &err)) << err;
}

}  // namespace

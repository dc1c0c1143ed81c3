#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace {

using platform::SharedMemory;

std::string UniqueName() {
  std::random_device rd;
  return "qoru-test/shm-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

TEST(SharedMemoryTest, CreatorAndOpenerShareTheBytes) {
  std::string name = UniqueName();
  SharedMemory host, child;
  std::string err;
  ASSERT_TRUE(host.Create(name, 8192, &err)) << err;
  ASSERT_TRUE(host.Map(8192, &err)) << err;
  ASSERT_TRUE(child.Open(name, &err)) << err;
  ASSERT_TRUE(child.Map(4096, &err)) << err;
  EXPECT_EQ(child.size(), 4096u);
  memcpy(host.data() + 100, "frame", 5);
  EXPECT_EQ(memcmp(child.data() + 100, "frame", 5), 0);
  child.data()[4095] = 7;
  EXPECT_EQ(host.data()[4095], 7);
  EXPECT_TRUE(SharedMemory::Unlink(name));
  // The views outlive the name.
  EXPECT_EQ(host.data()[4095], 7);
  EXPECT_FALSE(SharedMemory::Unlink(name));
}

TEST(SharedMemoryTest, MissingObjectsAndViewsLongerThanTheObjectFail) {
  std::string name = UniqueName();
  SharedMemory m;
  std::string err;
  EXPECT_FALSE(m.Open(name, &err));
  EXPECT_FALSE(m.Map(16, &err));

  SharedMemory host;
  ASSERT_TRUE(host.Create(name, 1000, &err)) << err;
  SharedMemory opener;
  ASSERT_TRUE(opener.Open(name, &err)) << err;
  EXPECT_FALSE(opener.Map(1001, &err));
  EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
  EXPECT_EQ(opener.data(), nullptr);
  EXPECT_FALSE(opener.Map(0, &err));
  EXPECT_TRUE(opener.Map(1000, &err)) << err;
  SharedMemory::Unlink(name);

  EXPECT_FALSE(m.Open("", &err));
}

TEST(SharedMemoryTest, CreateGrowsASmallerObjectButNeverShrinks) {
  std::string name = UniqueName();
  std::string err;
  SharedMemory a, b, c;
  ASSERT_TRUE(a.Create(name, 100, &err)) << err;
  ASSERT_TRUE(b.Create(name, 5000, &err)) << err;
  EXPECT_TRUE(b.Map(5000, &err)) << err;
  ASSERT_TRUE(c.Create(name, 10, &err)) << err;
  EXPECT_TRUE(c.Map(5000, &err)) << err;
  SharedMemory::Unlink(name);
}

}  // namespace

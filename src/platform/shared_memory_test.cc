/*
 * Tests shared memory between a creating object and an opening object in one process. They check
 * shared bytes, refusal of missing objects and oversized views, grow-only Create, and that a
 * guarded view survives a shrink through a private zero page and sees the object again once it
 * grows back and the fault is taken.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "platform/named_semaphore.h"

namespace {

using platform::SharedMemory;

// The pid and a random number keep concurrent runs apart; the '/' in the name becomes '_'.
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
  // A view may be shorter than the object.
  ASSERT_TRUE(child.Map(4096, &err)) << err;
  EXPECT_EQ(child.size(), 4096u);
  memcpy(host.data() + 100, "frame", 5);
  EXPECT_EQ(memcmp(child.data() + 100, "frame", 5), 0);
  child.data()[4095] = 7;
  EXPECT_EQ(host.data()[4095], 7);
  EXPECT_TRUE(SharedMemory::Unlink(name));
  // The views outlive the name.
  EXPECT_EQ(host.data()[4095], 7);
  // The name is already gone.
  EXPECT_FALSE(SharedMemory::Unlink(name));
}

TEST(SharedMemoryTest, MissingObjectsAndViewsLongerThanTheObjectFail) {
  std::string name = UniqueName();
  SharedMemory m;
  std::string err;
  EXPECT_FALSE(m.Open(name, &err));
  // No descriptor yet, so the map is refused.
  EXPECT_FALSE(m.Map(16, &err));

  SharedMemory host;
  ASSERT_TRUE(host.Create(name, 1000, &err)) << err;
  SharedMemory opener;
  ASSERT_TRUE(opener.Open(name, &err)) << err;
  // One byte longer than the 1000-byte object is refused.
  EXPECT_FALSE(opener.Map(1001, &err));
  EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
  // A failed map leaves no view behind.
  EXPECT_EQ(opener.data(), nullptr);
  EXPECT_FALSE(opener.Map(0, &err));
  EXPECT_TRUE(opener.Map(1000, &err)) << err;
  SharedMemory::Unlink(name);

  // An empty name is refused by SystemName before shm_open is called.
  EXPECT_FALSE(m.Open("", &err));
}

TEST(SharedMemoryTest, CreateGrowsASmallerObjectButNeverShrinks) {
  std::string name = UniqueName();
  std::string err;
  SharedMemory a, b, c;
  ASSERT_TRUE(a.Create(name, 100, &err)) << err;
  ASSERT_TRUE(b.Create(name, 5000, &err)) << err;
  EXPECT_TRUE(b.Map(5000, &err)) << err;
  // Create with 10 leaves the object at 5000, so a 5000-byte view still fits.
  ASSERT_TRUE(c.Create(name, 10, &err)) << err;
  EXPECT_TRUE(c.Map(5000, &err)) << err;
  SharedMemory::Unlink(name);
}

TEST(SharedMemoryTest, AGuardedViewSurvivesTheCreatorShrinkingTheObject) {
  std::string name = UniqueName();
  std::string err;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  SharedMemory host, view;
  ASSERT_TRUE(host.Create(name, 3 * page, &err)) << err;
  ASSERT_TRUE(view.Open(name, &err)) << err;
  ASSERT_TRUE(view.Map(3 * page, &err)) << err;
  ASSERT_TRUE(view.GuardView(&err)) << err;
  EXPECT_FALSE(view.TakeFault());
  EXPECT_EQ(view.ObjectSize(), 3 * page);

  // The creator cuts the object to one page; the view's last page is no longer backed.
  std::string sys;  // shared memory follows the semaphores' name rule
  ASSERT_TRUE(platform::NamedSemaphore::SystemName(name, &sys));
  int fd = shm_open(sys.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page)), 0);
  EXPECT_EQ(view.ObjectSize(), page);
  // Offset 2 × page + 10 lies in the third page, which the one-page object no longer backs.
  volatile unsigned char* beyond = view.data() + 2 * page + 10;
  *beyond = 42;  // without the guard: SIGBUS
  // The write went to the private zero page that replaced that page.
  EXPECT_EQ(*beyond, 42);
  EXPECT_TRUE(view.TakeFault());
  EXPECT_FALSE(view.TakeFault());

  // Grown again, the view shows the object's bytes once more, shared both ways.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(3 * page)), 0);
  close(fd);
  ASSERT_TRUE(host.Map(3 * page, &err)) << err;
  host.data()[2 * page + 10] = 7;
  // The view sees the host's write because TakeFault remapped it from the object.
  EXPECT_EQ(view.data()[2 * page + 10], 7);
  view.data()[5] = 9;
  EXPECT_EQ(host.data()[5], 9);
  SharedMemory::Unlink(name);
}

}  // namespace

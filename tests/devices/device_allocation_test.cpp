// Creation and renaming when memory runs out: creation yields nullptr and leaks nothing, renaming
// keeps the old name. The global allocation functions are replaced for this test program so that
// a chosen allocation fails and the blocks still held can be counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "vantle/devices/device.hpp"

namespace {

thread_local bool t_tracking = false;
thread_local int t_fail_at = -1;  // the allocation (counted from 0 while tracking) that fails
thread_local int t_allocations = 0;
thread_local int t_live = 0;

void* allocate(std::size_t size) noexcept {
  if (t_tracking) {
    if (t_allocations++ == t_fail_at) return nullptr;
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr && t_tracking) ++t_live;
  return p;
}

void release(void* p) noexcept {
  if (p != nullptr && t_tracking) --t_live;
  std::free(p);
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Tracks this thread's allocations from construction to the end of the scope.
struct Tracking {
  explicit Tracking(int fail_at) {
    t_fail_at = fail_at;
    t_allocations = 0;
    t_live = 0;
    t_tracking = true;
  }
  ~Tracking() { t_tracking = false; }
};

}  // namespace

void* operator new(std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}

namespace vantle::test {
namespace {

Device* create() {
  return _device_create(0x400015, "Acceleration", DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 3, -32768,
                        32767, 0);
}

TEST(DeviceAllocation, EveryFailedAllocationYieldsNoneAndLeaksNothing) {
  int fail_at = 0;
  for (; fail_at < 16; ++fail_at) {
    SCOPED_TRACE(fail_at);
    Tracking tracking(fail_at);
    Device* d = create();
    if (d != nullptr) {
      EXPECT_EQ(t_allocations, fail_at) << "created although an allocation failed";
      EXPECT_EQ(_device_read_at(d, 2), 0);
      _device_dispose(d);
      EXPECT_EQ(t_live, 0);
      break;
    }
    EXPECT_EQ(t_live, 0) << "a failed creation kept memory";
  }
  EXPECT_GT(fail_at, 0) << "creation allocated nothing";
  EXPECT_LT(fail_at, 16) << "creation never succeeded";
}

TEST(DeviceAllocation, FailedRenameKeepsTheOldName) {
  Device* d = create();
  ASSERT_NE(d, nullptr);
  {
    Tracking tracking(0);
    _device_set_name(d, "Renamed");
    EXPECT_EQ(t_live, 0);
  }
  EXPECT_STREQ(_device_get_name(d), "Acceleration");
  _device_dispose(d);
}

}  // namespace
}  // namespace vantle::test

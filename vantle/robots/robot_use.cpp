// The two-sided use count that guards robot lookups against a concurrent release.
#include "vantle/robots/robot_use.hpp"

#include <atomic>
#include <mutex>

#include "vantle/platform/clock.hpp"

namespace vantle {

namespace {

std::atomic<uint32_t> epoch{0};
std::atomic<int32_t> uses[2] = {};

// One releaser moves the epoch at a time, so each waits on a side that only drains.
std::mutex& releasers() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

}  // namespace

int32_t _robot_use_begin() {
  const int32_t side = static_cast<int32_t>(epoch.load() & 1U);
  uses[side].fetch_add(1);
  // Pairs with the fence in _robot_use_wait_for_earlier: either the releaser sees this count,
  // or this thread's lookup that follows sees the robot taken out.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return side;
}

void _robot_use_end(int32_t side) {
  // Release: everything the call did with the robot comes before the releaser's free.
  uses[side & 1].fetch_sub(1, std::memory_order_release);
}

void _robot_use_wait_for_earlier() {
  const std::lock_guard<std::mutex> lock(releasers());
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const uint32_t old_side = epoch.fetch_add(1) & 1U;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  while (uses[old_side].load(std::memory_order_acquire) != 0) _clock_sleep_ms(1);
}

RobotUse::RobotUse() : side(_robot_use_begin()) {}

RobotUse::~RobotUse() {
  _robot_use_end(side);
}

}  // namespace vantle

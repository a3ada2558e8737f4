// A writer thread against a cycle thread that, like the runner's device copy, updates the event
// flag, takes `written` and reads the value each round. After every burst of writes the cycle must
// hold the last value both through `written` and through `e`: no write and no event may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "devices/device_fixture.hpp"
#include "vantle/devices/device.hpp"

namespace vantle::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRounds = 3000;
constexpr int32_t kBurst = 6;
constexpr auto kDeadline = std::chrono::seconds(5);

TEST(DeviceStress, NoWriteOrEventIsLostWhileTheCycleTakesValues) {
  DevicePtr d = make_device({DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 1e9f, 0});
  ASSERT_NE(d, nullptr);

  std::atomic<int32_t> finished{0};  // last round whose writes are all done
  std::atomic<int32_t> checked{0};   // last round the cycle side has checked
  std::atomic<bool> abandon{false};

  std::thread writer([&] {
    for (int32_t round = 1; round <= kRounds; ++round) {
      for (int32_t k = 1; k <= kBurst; ++k) _device_write(d.get(), (round - 1) * kBurst + k);
      finished.store(round, std::memory_order_release);
      while (checked.load(std::memory_order_acquire) < round) {
        if (abandon.load(std::memory_order_acquire)) return;
        std::this_thread::yield();
      }
    }
  });

  int32_t taken = 0;    // last value taken through written
  int32_t evented = 0;  // last value read in a cycle whose update raised e
  bool ok = true;
  for (int32_t round = 1; round <= kRounds && ok; ++round) {
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
      // Seen before the cycle runs, so the cycle comes after every write of the round.
      const bool done = finished.load(std::memory_order_acquire) >= round;
      _device_update_device_state(d.get());
      if (_device_e(d.get()) == 1) evented = _device_read(d.get());
      if (_device_take_written(d.get()) == 1) {
        const int32_t value = _device_read(d.get());
        if (value < taken) {
          ADD_FAILURE() << "value went back from " << taken << " to " << value;
          ok = false;
        }
        taken = value;
      }
      if (done) break;
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "writer stalled in round " << round;
        ok = false;
        break;
      }
    }
    if (ok && (taken != round * kBurst || evented != round * kBurst)) {
      ADD_FAILURE() << "round " << round << ": taken " << taken << ", evented " << evented
                    << ", last written " << round * kBurst;
      ok = false;
    }
    checked.store(round, std::memory_order_release);
  }
  abandon.store(true, std::memory_order_release);
  writer.join();
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vantle::test

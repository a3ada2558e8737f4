// Every way a user's thread reads or writes a robot counts toward the polling rule: under a
// lockstep simulator clock, a thread that only polls waits for the next tick now and then, so
// that the world can move.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/poll.hpp"
#include "support/sim_clock_kit.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;

TEST(RobotDevicesPolling, EveryReadAndWriteCountsTowardTheNextTick) {
  int32_t values[2] = {};
  float floats[2] = {};
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  // No robot is needed: the count comes before the lookup.
  const Case cases[] = {
      {"e", [] { _robot_e(nullptr, 0); }},
      {"read", [] { _robot_read(nullptr, 0); }},
      {"read_at", [] { _robot_read_at(nullptr, 0, 0); }},
      {"read_array", [&] { _robot_read_array(nullptr, 0, values, 2); }},
      {"read_float", [] { _robot_read_float(nullptr, 0); }},
      {"read_float_at", [] { _robot_read_float_at(nullptr, 0, 0); }},
      {"read_float_array", [&] { _robot_read_float_array(nullptr, 0, floats, 2); }},
      {"write", [] { _robot_write(nullptr, 0, 1); }},
      {"write_at", [] { _robot_write_at(nullptr, 0, 0, 1); }},
      {"write_array", [&] { _robot_write_array(nullptr, 0, values, 2); }},
      {"write_float", [] { _robot_write_float(nullptr, 0, 1.0f); }},
      {"write_float_at", [] { _robot_write_float_at(nullptr, 0, 0, 1.0f); }},
      {"write_float_array", [&] { _robot_write_float_array(nullptr, 0, floats, 2); }},
  };
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit.lockstep_at(50 * kMs);
    std::atomic<bool> done{false};
    std::thread user([&] {
      for (uint32_t i = 0; i < kSimPollingCalls; ++i) c.call();
      done.store(true);
    });
    int32_t slot = -1;
    const bool waited =
        poll_until([&] { return (slot = kit.find_slot(SIM_THREAD_WAITING)) >= 0; }, 10s);
    EXPECT_TRUE(waited);
    if (waited) {
      EXPECT_EQ(kit.record().threads[slot].deadline_ns.load(), 60 * kMs);
      kit.step_and_wake(60 * kMs, slot);
    } else {
      kit.close_record();
    }
    user.join();
    EXPECT_TRUE(done.load());
  }
}

}  // namespace
}  // namespace vantle::test

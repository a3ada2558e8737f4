// Robots join and leave while the cycle thread runs and a callback looks robots up by group and
// index; readiness reports arrive from several threads at once. Meant to be run under
// ThreadSanitizer and AddressSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_robot.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr int32_t kRobots = 10;

class RunnerConcurrencyTest : public ::testing::Test {
 protected:
  void TearDown() override { dispose_all(); }
  FakeRobot robots[kRobots];
};

// On the cycle thread, as a user callback would: look every robot up and read its name.
struct Lookups {
  std::atomic<int32_t> cycles{0};
  std::atomic<int32_t> seen{0};
  static void run(void* arg) {
    auto* self = static_cast<Lookups*>(arg);
    int32_t seen = 0;
    const int32_t count = _robot_group_count_robots(0);
    for (int32_t i = -1; i <= count; ++i) {
      Robot* robot = _robot_group_get_robot(0, i);
      if (robot != nullptr && _robot_get_index(robot) == i) ++seen;
    }
    self->seen.store(seen);
    self->cycles.fetch_add(1);
  }
};

TEST_F(RunnerConcurrencyTest, RobotsJoinAndLeaveWhileTheCycleRuns) {
  Lookups lookups;
  set_executable(&Lookups::run, &lookups);
  fake_robot_init(&robots[0], 0);
  fake_robot_join(&robots[0]);
  _runner_start();
  for (int32_t i = 1; i < kRobots; ++i) {
    SCOPED_TRACE(i);
    const int32_t cycles = lookups.cycles.load();
    fake_robot_init(&robots[i], i);
    fake_robot_join(&robots[i]);
    // Every third robot leaves again, as a single robot's dispose would take it out.
    if (i % 3 == 0) {
      robots[i].enabled.store(0);
      _robot_group_remove_robot(0, &robots[i]);
      _runner_remove_robot(&robots[i]);
    }
    ASSERT_TRUE(poll_until([&] { return lookups.cycles.load() >= cycles + 1; }));
  }
  // Every robot still in place gets its cycles and is found by its index.
  for (int32_t i = 0; i < kRobots; ++i) {
    SCOPED_TRACE(i);
    if (i != 0 && i % 3 == 0) continue;
    const int32_t cycles = robots[i].count(EVENT_SENSORY);
    EXPECT_TRUE(poll_until([&] { return robots[i].count(EVENT_SENSORY) >= cycles + 2; }));
    EXPECT_EQ(_robot_group_get_robot(0, i), &robots[i]);
  }
  const int32_t cycles = lookups.cycles.load();
  ASSERT_TRUE(poll_until([&] { return lookups.cycles.load() >= cycles + 2; }));
  EXPECT_EQ(lookups.seen.load(), kRobots - 3);
  EXPECT_EQ(_runner_get()->robot_capacity.load(), 16);
  EXPECT_EQ(_robot_group_get(0)->robot_capacity.load(), 16);
}

TEST_F(RunnerConcurrencyTest, NoReadinessReportIsLost) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kReports = 5000;
  _runner_create();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int32_t i = 0; i < kReports; ++i) {
        if (t % 2 == 0) {
          _runner_register_required();
        } else {
          _runner_register_checked();
        }
        _runner_is_all_checked();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(_runner_get()->required_count.load(), kThreads / 2 * kReports);
  EXPECT_EQ(_runner_get()->checked_count.load(), kThreads / 2 * kReports);
  EXPECT_EQ(_runner_is_all_checked(), 1);
}

}  // namespace
}  // namespace vantle::test

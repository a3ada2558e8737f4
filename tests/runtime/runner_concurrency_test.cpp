// Robots join and leave while the cycle thread runs and a callback looks robots up by group and
// index; readiness reports arrive from several threads at once. Meant to be run under
// ThreadSanitizer and AddressSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// Releases the threads at the same moment, as closely as a spin allows (more threads than
// cores yield while they wait, or the spinners would starve the late ones).
struct StartLine {
  std::atomic<int32_t> waiting{0};
  void arrive_and_wait(int32_t parties) {
    waiting.fetch_add(1);
    while (waiting.load() < parties) {
      if (parties > 2) std::this_thread::yield();
    }
  }
};

// One thread adds the robot that makes the slot array grow while another removes the first
// robot: the removal must hold in the grown array, or a later pass would call a released robot.
TEST_F(RunnerConcurrencyTest, RemovalDuringGrowthIsNotLost) {
  constexpr int32_t kFilled = 512;  // a full array: the next add copies all of it
  auto pool = std::make_unique<Robot[]>(kFilled + 1);
  int32_t rounds = 0;
  int32_t lost = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    ++rounds;
    for (int32_t i = 0; i < kFilled; ++i) _runner_add_robot(&pool[i]);
    StartLine line;
    std::thread adder([&] {
      line.arrive_and_wait(2);
      _runner_add_robot(&pool[kFilled]);
    });
    std::thread remover([&] {
      line.arrive_and_wait(2);
      _runner_remove_robot(&pool[0]);
    });
    adder.join();
    remover.join();
    Runner* runner = _runner_get();
    ASSERT_EQ(runner->robot_count.load(), kFilled + 1);
    ASSERT_EQ(runner->robot_capacity.load(), 2 * kFilled);
    RunnerSlot* slots = runner->robots.load();
    if (slots[0].load() != nullptr) ++lost;
    EXPECT_EQ(slots[kFilled].load(), &pool[kFilled]);
    // Robots without hooks: the shutdown only empties their slots.
    _runner_shutdown();
  }
  EXPECT_EQ(lost, 0) << "in " << rounds << " rounds";
}

// Adders racing each other: every robot gets a slot of its own and nothing is lost or retired
// twice (the shutdown frees each replaced array once).
TEST_F(RunnerConcurrencyTest, ConcurrentAddersKeepEveryRobot) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kEach = 64;
  auto pool = std::make_unique<Robot[]>(kThreads * kEach);
  for (int32_t round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    StartLine line;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        line.arrive_and_wait(kThreads);
        for (int32_t i = 0; i < kEach; ++i) _runner_add_robot(&pool[t * kEach + i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    Runner* runner = _runner_get();
    ASSERT_EQ(runner->robot_count.load(), kThreads * kEach);
    std::vector<int32_t> seen(kThreads * kEach, 0);
    RunnerSlot* slots = runner->robots.load();
    for (int32_t i = 0; i < kThreads * kEach; ++i) {
      Robot* robot = slots[i].load();
      ASSERT_NE(robot, nullptr);
      ++seen[robot - pool.get()];
    }
    for (int32_t count : seen) EXPECT_EQ(count, 1);
    _runner_shutdown();
  }
}

}  // namespace
}  // namespace vantle::test

// The group's slot array under two writers: a robot removed while another thread's addition grows
// the array stays removed in the grown one, and adders racing each other each get a slot of
// their own. Stress loops, meant for the sanitizer runs too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "vantle/robots/robot_group.hpp"

namespace vantle::test {
namespace {

class RobotGroupConcurrencyTest : public ::testing::Test {
 protected:
  void TearDown() override { _robot_group_dispose_all(); }
};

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

TEST_F(RobotGroupConcurrencyTest, RemovalDuringGrowthIsNotLost) {
  constexpr int32_t kFilled = 512;  // a full array: the next add copies all of it
  auto pool = std::make_unique<Robot[]>(kFilled + 1);
  for (int32_t i = 0; i <= kFilled; ++i) pool[i].index = i;
  int32_t rounds = 0;
  int32_t lost = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    ++rounds;
    for (int32_t i = 0; i < kFilled; ++i) ASSERT_EQ(_robot_group_add_robot(0, &pool[i]), 1);
    StartLine line;
    std::thread adder([&] {
      line.arrive_and_wait(2);
      _robot_group_add_robot(0, &pool[kFilled]);
    });
    std::thread remover([&] {
      line.arrive_and_wait(2);
      _robot_group_remove_robot(0, &pool[0]);
    });
    adder.join();
    remover.join();
    ASSERT_EQ(_robot_group_count_robots(0), kFilled + 1);
    if (_robot_group_get_robot(0, 0) != nullptr) ++lost;
    EXPECT_EQ(_robot_group_get_robot(0, kFilled), &pool[kFilled]);
    _robot_group_dispose_all();
  }
  EXPECT_EQ(lost, 0) << "in " << rounds << " rounds";
}

TEST_F(RobotGroupConcurrencyTest, ConcurrentAddersEachGetASlot) {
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
        for (int32_t i = 0; i < kEach; ++i) _robot_group_add_robot(0, &pool[t * kEach + i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(_robot_group_count_robots(0), kThreads * kEach);
    std::vector<int32_t> seen(kThreads * kEach, 0);
    for (int32_t i = 0; i < kThreads * kEach; ++i) {
      Robot* robot = _robot_group_get_robot(0, i);
      ASSERT_NE(robot, nullptr);
      ++seen[robot - pool.get()];
    }
    for (int32_t count : seen) EXPECT_EQ(count, 1);
    _robot_group_dispose_all();
  }
}

}  // namespace
}  // namespace vantle::test

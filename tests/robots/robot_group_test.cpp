// The robot group registry: creation on demand, slots in order, indices never reused until the
// registry is released, and lookups that stay sound while another thread grows the group.
#include "vantle/robots/robot_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace vantle::test {
namespace {

// Checks how the registry creates, fills, grows and releases group 0, first from one thread and
// then with a reader looking robots up meanwhile. The robots are members of the fixture, so
// comparing addresses tells exactly which one a slot holds. The registry outlives a single test,
// and TearDown releases it so that the next test starts at index 0 again. A robot's index must be
// set from the count before it is added, because removal uses that index to find the slot.
class RobotGroupTest : public ::testing::Test {
 protected:
  void TearDown() override { _robot_group_dispose_all(); }
  // Adds the robot as a driver does: its index is the group's count.
  void add(int32_t i) {
    // Reading the count and adding are two separate steps, so this works only while a single
    // thread adds robots.
    robots[i].index = _robot_group_count_robots(0);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(_robot_group_add_robot(0, &robots[i]), 1);
  }
  Robot robots[16];
};

TEST_F(RobotGroupTest, OnlyGroupZeroExistsAndItIsCreatedOnDemand) {
  for (int32_t group : {1, -1, 7}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(_robot_group_get(group), nullptr);
    EXPECT_EQ(_robot_group_count_robots(group), 0);
    EXPECT_EQ(_robot_group_get_robot(group, 0), nullptr);
    EXPECT_EQ(_robot_group_add_robot(group, &robots[0]), 0);
    EXPECT_EQ(_robot_group_remove_robot(group, &robots[0]), 0);
    // Asking for a group other than 0 must not create the registry as a side effect.
    EXPECT_EQ(_robot_group_registry(), nullptr);
  }
  // A mere count of group 0 is enough to create both the registry and the group.
  EXPECT_EQ(_robot_group_count_robots(0), 0);
  ASSERT_NE(_robot_group_registry(), nullptr);
  RobotGroup* group = _robot_group_registry()[0].load();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group, _robot_group_get(0));
  EXPECT_EQ(group->robot_capacity.load(), 1);
  EXPECT_EQ(group->robot_count.load(), 0);
}

TEST_F(RobotGroupTest, RobotsTakeSlotsInOrderAndSlotsAreNeverReused) {
  // A full array doubles: the second add finds 1 slot taken and grows to 2, the third finds 2
  // taken and grows to 4.
  const int32_t capacity_after_add[] = {1, 2, 4};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    add(i);
    EXPECT_EQ(robots[i].index, i);
    EXPECT_EQ(_robot_group_get(0)->robot_capacity.load(), capacity_after_add[i]);
  }
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(_robot_group_get_robot(0, i), &robots[i]);
  for (int32_t index : {3, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(_robot_group_get_robot(0, index), nullptr) << index;
  }
  EXPECT_EQ(_robot_group_add_robot(0, nullptr), 0);
  EXPECT_EQ(_robot_group_remove_robot(0, nullptr), 0);

  EXPECT_EQ(_robot_group_remove_robot(0, &robots[1]), 1);
  EXPECT_EQ(_robot_group_get_robot(0, 1), nullptr);
  // The count includes emptied slots, so the next robot gets index 3 and slot 1 stays empty.
  EXPECT_EQ(_robot_group_count_robots(0), 3);
  add(3);
  EXPECT_EQ(robots[3].index, 3);
  EXPECT_EQ(_robot_group_get_robot(0, 3), &robots[3]);
  EXPECT_EQ(_robot_group_get_robot(0, 1), nullptr);

  // After the release, indices start again at 0.
  EXPECT_EQ(_robot_group_dispose_all(), 1);
  EXPECT_EQ(_robot_group_registry(), nullptr);
  // Answers 0 because the call before it already released the registry.
  EXPECT_EQ(_robot_group_dispose_all(), 0);
  add(4);
  EXPECT_EQ(robots[4].index, 0);
  EXPECT_EQ(_robot_group_get_robot(0, 0), &robots[4]);
}

TEST_F(RobotGroupTest, RemovalEmptiesTheSlotOnlyIfItHoldsThatRobot) {
  add(0);
  _robot_group_dispose_all();
  add(1);  // takes index 0 in the fresh group; robots[0] still says index 0
  // Both robots carry index 0, but the slot holds robots[1]. Matching the index alone would have
  // removed the wrong robot.
  EXPECT_EQ(_robot_group_remove_robot(0, &robots[0]), 0);
  EXPECT_EQ(_robot_group_get_robot(0, 0), &robots[1]);
  robots[2].index = 9;  // outside the array
  EXPECT_EQ(_robot_group_remove_robot(0, &robots[2]), 0);
}

TEST_F(RobotGroupTest, LookupsWhileTheGroupGrows) {
  // Creates the group before the reader starts, so that this test is about growth and not about
  // creation.
  _robot_group_get(0);
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> wrong{0};
  std::thread reader([&] {
    while (stop.load() == 0) {
      const int32_t count = _robot_group_count_robots(0);
      for (int32_t i = 0; i < count; ++i) {
        Robot* robot = _robot_group_get_robot(0, i);
        // An empty slot is tolerated, but a robot found at position i must be robots[i], since
        // they are added in that order.
        if (robot != nullptr && robot != &robots[i]) wrong.fetch_add(1);
      }
    }
  });
  for (int32_t i = 0; i < 16; ++i) {
    add(i);
    std::this_thread::yield();
  }
  stop.store(1);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Sixteen adds double the capacity from 1 through 2, 4 and 8 to exactly 16.
  EXPECT_EQ(_robot_group_get(0)->robot_capacity.load(), 16);
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(_robot_group_get_robot(0, i), &robots[i]);
}

TEST_F(RobotGroupTest, ReleasedRegistryStaysReadableAndEmptiedForThreadsHoldingIt) {
  // What another thread holds while dispose_all runs (Ctrl+C during the user's getter loop): the
  // registry, the group and each slot array, from before and after a growth.
  add(0);
  std::atomic<RobotGroup*>* registry = _robot_group_registry();
  RobotGroup* group = _robot_group_get(0);
  RobotSlot* first_array = group->robots.load();
  // Four more adds take the capacity from 1 to 8, so the array loaded above has been replaced by
  // the time the second one is loaded.
  for (int32_t i = 1; i < 5; ++i) add(i);
  RobotSlot* grown_array = group->robots.load();
  ASSERT_NE(first_array, grown_array);
  ASSERT_EQ(_robot_group_dispose_all(), 1);

  EXPECT_EQ(_robot_group_registry(), nullptr);
  // These reads go through pointers taken before the release, so they depend on the registry,
  // group and arrays staying allocated after it.
  EXPECT_EQ(registry[0].load(), group);
  EXPECT_EQ(group->robot_count.load(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(grown_array[i].load(), nullptr) << "a released group hands out no robot";
  }
  EXPECT_EQ(first_array[0].load(), &robots[0]) << "retired arrays are left as they were";
  // The next lookup starts afresh.
  EXPECT_EQ(_robot_group_count_robots(0), 0);
  EXPECT_NE(_robot_group_get(0), group);
}

TEST_F(RobotGroupTest, LookupsWhileTheRegistryIsReleasedAndRemade) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      for (int32_t i = 0; i < 4; ++i) {
        Robot* robot = _robot_group_get_robot(0, i);
        // Checks only that the pointer lies within the fixture's robots, and aborts on the spot
        // otherwise.
        if (robot != nullptr && (robot < &robots[0] || robot > &robots[15])) std::abort();
      }
      (void)_robot_group_count_robots(0);
    }
  });
  for (int32_t round = 0; round < 300; ++round) {
    for (int32_t i = 0; i < 4; ++i) {
      robots[i].index = _robot_group_count_robots(0);
      _robot_group_add_robot(0, &robots[i]);
    }
    // Runs while the reader may be in the middle of a lookup, which is the overlap that the 300
    // rounds are meant to provoke.
    _robot_group_dispose_all();
  }
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace vantle::test

// The registry of robots by kind (group number) and index. There is one group, number 0, the
// Quibbit group. The registry and the group come into being at the first lookup and are released
// by _robot_group_dispose_all, which only unhooks them: their memory is kept for the life of the
// process, since another thread may still be reading them. Slots are filled in order, emptied for
// good when their robot is disposed, and never reused until the registry is released.
//
// Sharing: robots are added and removed on the user's thread while the cycle thread looks them up
// without a lock. Slots are atomic pointers, and an array replaced on growth is kept (not freed)
// until the registry is released, so a reader holding the old array still reads valid slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vantle/robots/robot.hpp"

namespace vantle {

// Number of group numbers the registry holds (0 to ROBOT_GROUP_COUNT - 1).
inline constexpr int32_t ROBOT_GROUP_COUNT = 1;
// Enough for every doubling of an int32 capacity.
inline constexpr int32_t ROBOT_GROUP_MAX_RETIRED = 32;

using RobotSlot = std::atomic<Robot*>;

struct RobotGroup {
  std::atomic<int32_t> robot_capacity{1};
  std::atomic<int32_t> robot_count{0};
  std::atomic<RobotSlot*> robots{nullptr};
  // Held by whoever adds or removes a robot or empties the group at its release, so a second
  // grower or a removal never works on an array that is being replaced. Lookups take no lock.
  std::mutex robots_mutex;
  // Arrays replaced on growth; touched under robots_mutex and by the release.
  RobotSlot* retired[ROBOT_GROUP_MAX_RETIRED] = {};
  int32_t retired_count = 0;
};

// The group with this number, created on demand (with the registry); null for any number other
// than 0, in which case nothing is created.
RobotGroup* _robot_group_get(int32_t group);

// The robot in that slot; null for no such group, an index outside 0..robot_count-1, or an
// emptied slot.
Robot* _robot_group_get_robot(int32_t group, int32_t index);

// Appends the robot (its index is the caller's to set beforehand from the count). 1 if added,
// 0 for a null robot, no such group or no memory.
int32_t _robot_group_add_robot(int32_t group, Robot* robot);

// Empties the slot named by the robot's own index if that slot holds this robot. 1 if emptied.
int32_t _robot_group_remove_robot(int32_t group, Robot* robot);

// The group's robot_count (robots added since it was created); 0 for no such group.
int32_t _robot_group_count_robots(int32_t group);

// Releases every group record and the registry (not the robots): the next lookup finds none and
// creates a fresh one; the released records keep their memory, with every slot emptied, for
// readers that still hold them. 1 if a registry was released.
int32_t _robot_group_dispose_all();

// The registry's entries (ROBOT_GROUP_COUNT of them) without creating anything; null while there
// is no registry. For tests and diagnostics.
std::atomic<RobotGroup*>* _robot_group_registry();

}  // namespace vantle

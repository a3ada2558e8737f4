// The robot group registry: group 0, created on first lookup, with a growable array of robot
// slots whose replaced arrays are kept until the registry is released.
#include "vantle/robots/robot_group.hpp"

#include <new>

namespace vantle {

namespace {

using GroupEntry = std::atomic<RobotGroup*>;

std::atomic<GroupEntry*> robot_groups{nullptr};

// A released registry with its groups, kept for the life of the process: another thread (the
// user's, while Ctrl+C releases everything) may still be reading it.
struct RetiredRegistry {
  GroupEntry* registry;
  RetiredRegistry* next;
};
std::atomic<RetiredRegistry*> retired_registries{nullptr};

GroupEntry* registry_get_or_create() {
  GroupEntry* registry = robot_groups.load(std::memory_order_acquire);
  if (registry != nullptr) return registry;
  GroupEntry* fresh = new (std::nothrow) GroupEntry[ROBOT_GROUP_COUNT]();
  if (fresh == nullptr) return nullptr;
  if (robot_groups.compare_exchange_strong(registry, fresh, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    return fresh;
  }
  delete[] fresh;
  return registry;
}

RobotGroup* group_create() {
  RobotGroup* group = new (std::nothrow) RobotGroup();
  if (group == nullptr) return nullptr;
  RobotSlot* slots = new (std::nothrow) RobotSlot[1]();
  if (slots == nullptr) {
    delete group;
    return nullptr;
  }
  group->robots.store(slots, std::memory_order_release);
  return group;
}

void group_release(RobotGroup* group) {
  if (group == nullptr) return;
  delete[] group->robots.load(std::memory_order_acquire);
  for (int32_t i = 0; i < group->retired_count; ++i) delete[] group->retired[i];
  delete group;
}

// Doubles the slot array; the old one is retired, not freed. Called with robots_mutex held, so no
// removal can land in the old array after the copy. 1 on success.
int32_t group_grow(RobotGroup* group) {
  if (group->retired_count >= ROBOT_GROUP_MAX_RETIRED) return 0;
  const int32_t capacity = group->robot_capacity.load(std::memory_order_acquire);
  RobotSlot* old_slots = group->robots.load(std::memory_order_acquire);
  RobotSlot* new_slots = new (std::nothrow) RobotSlot[static_cast<std::size_t>(capacity) * 2]();
  if (new_slots == nullptr) return 0;
  for (int32_t i = 0; i < capacity; ++i) {
    new_slots[i].store(old_slots[i].load(std::memory_order_acquire), std::memory_order_relaxed);
  }
  group->robots.store(new_slots, std::memory_order_release);
  group->robot_capacity.store(capacity * 2, std::memory_order_release);
  group->retired[group->retired_count++] = old_slots;
  return 1;
}

}  // namespace

RobotGroup* _robot_group_get(int32_t group) {
  if (group < 0 || group >= ROBOT_GROUP_COUNT) return nullptr;
  GroupEntry* registry = registry_get_or_create();
  if (registry == nullptr) return nullptr;
  RobotGroup* current = registry[group].load(std::memory_order_acquire);
  if (current != nullptr) return current;
  RobotGroup* fresh = group_create();
  if (fresh == nullptr) return nullptr;
  if (registry[group].compare_exchange_strong(current, fresh, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    return fresh;
  }
  group_release(fresh);
  return current;
}

Robot* _robot_group_get_robot(int32_t group, int32_t index) {
  RobotGroup* g = _robot_group_get(group);
  if (g == nullptr || index < 0) return nullptr;
  // The count is read before the array: an array published before that count holds its slots.
  const int32_t count = g->robot_count.load(std::memory_order_acquire);
  if (index >= count) return nullptr;
  RobotSlot* slots = g->robots.load(std::memory_order_acquire);
  return slots[index].load(std::memory_order_acquire);
}

int32_t _robot_group_add_robot(int32_t group, Robot* robot) {
  if (robot == nullptr) return 0;
  RobotGroup* g = _robot_group_get(group);
  if (g == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g->robots_mutex);
  const int32_t count = g->robot_count.load(std::memory_order_acquire);
  if (count >= g->robot_capacity.load(std::memory_order_acquire) && group_grow(g) == 0) return 0;
  g->robots.load(std::memory_order_acquire)[count].store(robot, std::memory_order_release);
  g->robot_count.store(count + 1, std::memory_order_release);
  return 1;
}

int32_t _robot_group_remove_robot(int32_t group, Robot* robot) {
  if (robot == nullptr) return 0;
  RobotGroup* g = _robot_group_get(group);
  if (g == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g->robots_mutex);
  const int32_t index = robot->index;
  if (index < 0 || index >= g->robot_capacity.load(std::memory_order_acquire)) return 0;
  Robot* expected = robot;
  RobotSlot* slots = g->robots.load(std::memory_order_acquire);
  return slots[index].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel) ? 1 : 0;
}

int32_t _robot_group_count_robots(int32_t group) {
  RobotGroup* g = _robot_group_get(group);
  return g == nullptr ? 0 : g->robot_count.load(std::memory_order_acquire);
}

int32_t _robot_group_dispose_all() {
  GroupEntry* registry = robot_groups.exchange(nullptr, std::memory_order_acq_rel);
  if (registry == nullptr) return 0;
  // Emptied slots and an absent registry are what every reader already copes with; the memory
  // itself stays (see RetiredRegistry).
  for (int32_t i = 0; i < ROBOT_GROUP_COUNT; ++i) {
    RobotGroup* group = registry[i].load(std::memory_order_acquire);
    if (group == nullptr) continue;
    std::lock_guard<std::mutex> lock(group->robots_mutex);
    const int32_t count = group->robot_count.load(std::memory_order_acquire);
    RobotSlot* slots = group->robots.load(std::memory_order_acquire);
    for (int32_t k = 0; k < count; ++k) slots[k].store(nullptr, std::memory_order_release);
  }
  auto* retired = new (std::nothrow) RetiredRegistry{registry, nullptr};
  if (retired == nullptr) return 1;  // kept unreachable rather than freed under a reader
  RetiredRegistry* head = retired_registries.load(std::memory_order_acquire);
  do {
    retired->next = head;
  } while (!retired_registries.compare_exchange_weak(head, retired, std::memory_order_acq_rel,
                                                     std::memory_order_acquire));
  return 1;
}

std::atomic<RobotGroup*>* _robot_group_registry() {
  return robot_groups.load(std::memory_order_acquire);
}

}  // namespace vantle

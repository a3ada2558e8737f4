// Per-robot operations by group number and index.
#include "vantle/robots/robot_group_operations.hpp"

#include <atomic>

#include "vantle/platform/notice.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_use.hpp"

namespace vantle {

namespace {

// The robot in that slot, or null after saying once per program that the call goes nowhere.
// Called inside a RobotUse, which keeps the robot from being released until the call ends.
Robot* find(int32_t group, int32_t index, const char* operation) {
  // The lookup takes no lock, so the caller's RobotUse must already be counted in. Otherwise a
  // dispose on another thread could release the robot between this load and its use.
  Robot* robot = _robot_group_get_robot(group, index);
  if (robot == nullptr) {
    _notice_no_robot(operation, index);
  } else if (robot->no_bridge.load(std::memory_order_relaxed) != 0) {
    // A robot with no_bridge set is still returned after the notice, so the operation goes on
    // against it; only a null slot makes the call go nowhere.
    _notice_no_bridge(operation, index);
  }
  return robot;
}

// Handle disposals begun and not yet over.
std::atomic<int32_t> disposals{0};

// Counting in the constructor and out in the destructor keeps disposals balanced on every way out
// of _robot_group_dispose, its early return included.
struct CountedDisposal {
  CountedDisposal() { disposals.fetch_add(1); }
  ~CountedDisposal() { disposals.fetch_sub(1); }
};

}  // namespace

// A snapshot: another disposal may begin right after the load, so 0 means none under way at that
// moment only.
int32_t _robot_group_disposals_under_way() {
  return disposals.load();
}

const char* _robot_group_get_name(int32_t group, int32_t index) {
  const RobotUse use;
  return _robot_get_name(find(group, index, "get_name"));
}

void _robot_group_set_name(int32_t group, int32_t index, const char* name) {
  const RobotUse use;
  _robot_set_name(find(group, index, "set_name"), name);
}

// The reset hook runs inside the use, so it must not wait for uses to end: it would be waiting for
// this very call.
void _robot_group_reset(int32_t group, int32_t index) {
  const RobotUse use;
  Robot* robot = find(group, index, "reset");
  // A robot may have no reset hook; the call then does nothing and gives no notice.
  if (robot != nullptr && robot->reset != nullptr) robot->reset(robot);
}

// Works in two stages: inside a use it looks up, claims, disables and resets the robot; after the
// use has ended it runs the dispose hook. The lookup skips find, so disposing an emptied slot
// gives no notice.
void _robot_group_dispose(int32_t group, int32_t index) {
  // Declared first and so destroyed last: the disposal stays counted until the dispose hook has
  // returned.
  const CountedDisposal counted;
  // Declared outside the block because the pointer is needed after the use ends; the claim on
  // disposing, not the use, covers it from there on.
  Robot* robot = nullptr;
  {
    const RobotUse use;
    robot = _robot_group_get_robot(group, index);
    // Another thread's dispose (or dispose_all) has it: that one releases it.
    if (robot == nullptr || robot->disposing.exchange(1) != 0) return;
    robot->enabled.store(0, std::memory_order_release);
    if (robot->reset != nullptr) robot->reset(robot);
  }
  // Outside the use: the hook waits for every use to end before it releases the robot. Claimed
  // above, the robot is released by nobody else meanwhile.
  if (robot->dispose != nullptr) robot->dispose(robot);
}

// The use is a local, so its destructor runs only after the return expression has been evaluated;
// the whole device operation is therefore covered. The by-id functions below rely on the same
// order.
int32_t _robot_group_e(int32_t group, int32_t index, int32_t device_id) {
  const RobotUse use;
  return _robot_e(find(group, index, "e"), device_id);
}

int32_t _robot_group_read(int32_t group, int32_t index, int32_t device_id) {
  const RobotUse use;
  return _robot_read(find(group, index, "read"), device_id);
}

// Here index picks the robot's slot and element the position within the device: index 2 with
// element 3 reaches position 3 of a device on the robot in slot 2.
int32_t _robot_group_read_at(int32_t group, int32_t index, int32_t device_id, int32_t element) {
  const RobotUse use;
  return _robot_read_at(find(group, index, "read_at"), device_id, element);
}

int32_t _robot_group_read_array(int32_t group, int32_t index, int32_t device_id, int32_t* values,
                                int32_t length) {
  const RobotUse use;
  return _robot_read_array(find(group, index, "read_array"), device_id, values, length);
}

float _robot_group_read_float(int32_t group, int32_t index, int32_t device_id) {
  const RobotUse use;
  return _robot_read_float(find(group, index, "read_float"), device_id);
}

float _robot_group_read_float_at(int32_t group, int32_t index, int32_t device_id, int32_t element) {
  const RobotUse use;
  return _robot_read_float_at(find(group, index, "read_float_at"), device_id, element);
}

int32_t _robot_group_read_float_array(int32_t group, int32_t index, int32_t device_id,
                                      float* values, int32_t length) {
  const RobotUse use;
  return _robot_read_float_array(find(group, index, "read_float_array"), device_id, values, length);
}

int32_t _robot_group_write(int32_t group, int32_t index, int32_t device_id, int32_t value) {
  const RobotUse use;
  return _robot_write(find(group, index, "write"), device_id, value);
}

int32_t _robot_group_write_at(int32_t group, int32_t index, int32_t device_id, int32_t element,
                              int32_t value) {
  const RobotUse use;
  return _robot_write_at(find(group, index, "write_at"), device_id, element, value);
}

int32_t _robot_group_write_array(int32_t group, int32_t index, int32_t device_id,
                                 const int32_t* values, int32_t length) {
  const RobotUse use;
  return _robot_write_array(find(group, index, "write_array"), device_id, values, length);
}

int32_t _robot_group_write_float(int32_t group, int32_t index, int32_t device_id, float value) {
  const RobotUse use;
  return _robot_write_float(find(group, index, "write_float"), device_id, value);
}

int32_t _robot_group_write_float_at(int32_t group, int32_t index, int32_t device_id,
                                    int32_t element, float value) {
  const RobotUse use;
  return _robot_write_float_at(find(group, index, "write_float_at"), device_id, element, value);
}

// The string given to find only names the call in a notice; it does not choose the operation, so a
// copied function needs both changed.
int32_t _robot_group_write_float_array(int32_t group, int32_t index, int32_t device_id,
                                       const float* values, int32_t length) {
  const RobotUse use;
  return _robot_write_float_array(find(group, index, "write_float_array"), device_id, values,
                                  length);
}

}  // namespace vantle

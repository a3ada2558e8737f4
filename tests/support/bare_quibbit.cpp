#include "support/bare_quibbit.hpp"

#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_use.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {
namespace {

void update_sensory(Robot* robot) {
  auto* bare = static_cast<BareQuibbit*>(robot);
  const int32_t cycle = bare->cycles.fetch_add(1, std::memory_order_acq_rel);
  const CycleScript script = bare->script.load(std::memory_order_acquire);
  if (script != nullptr) script(bare, cycle);
  bare_latch_sensory(robot);
}

// No link to answer, so what was written counts as sent at once.
void request_motoring(Robot* robot) {
  _robot_clear_written(robot);
}

void dispose(Robot* robot) {
  _robot_group_remove_robot(0, robot);
  _runner_remove_robot(robot);
  // As a real robot does: let a cycle that was calling this robot's hooks or an evaluator on it
  // end before the record goes.
  _runner_wait_for_cycle_end();
  _robot_use_wait_for_earlier();
  _robot_dispose(robot);
  delete static_cast<BareQuibbit*>(robot);
}

}  // namespace

BareQuibbit* bare_quibbit_create() {
  auto* robot = new BareQuibbit();
  _quibbit_init(robot, _robot_group_count_robots(0));
  // The library's latch of the motoring events and its reset stay; the others play the link's
  // part.
  robot->request_motoring_data = request_motoring;
  robot->update_sensory_device_state = update_sensory;
  robot->dispose = dispose;
  // In the runner before it can be found in its slot: a handle's dispose on another thread then
  // always takes it out of both before releasing it.
  _runner_add_robot(robot);
  _robot_group_add_robot(0, robot);
  return robot;
}

void bare_latch_sensory(Robot* robot) {
  _quibbit_update_sensory_device_state(robot);
}

void bare_put(Robot* robot, int32_t index, int32_t value) {
  _device_put(bare_device(robot, index), value);
}

void bare_put_floor(Robot* robot, int32_t left, int32_t right) {
  bare_put(robot, QUIBBIT_INDEX_LEFT_FLOOR, left);
  bare_put(robot, QUIBBIT_INDEX_RIGHT_FLOOR, right);
}

int32_t bare_read(Robot* robot, int32_t index) {
  return _device_read(bare_device(robot, index));
}

float bare_read_float(Robot* robot, int32_t index) {
  return _device_read_float(bare_device(robot, index));
}

int32_t bare_written(Robot* robot, int32_t index) {
  return _device_written(bare_device(robot, index));
}

}  // namespace vantle::test

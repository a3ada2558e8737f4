/*
 * Supplies robot hooks that leave traces for a test to check. fake_robot_init installs them in a
 * record, and fake_robot_join then enters it in group 0 and the runner. The hooks report through
 * note, which raises a per-event counter and adds to the journal if there is one; reset and
 * dispose first save the runner's thread flag.
 */
#include "support/fake_robot.hpp"

#include <cstdio>

#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {

FakeRobot* as_fake(Robot* robot) {
  // Unchecked downcast: the robot must really be a FakeRobot.
  return static_cast<FakeRobot*>(robot);
}

void note(Robot* robot, Event event) {
  FakeRobot* fake = as_fake(robot);
  fake->calls[event].fetch_add(1, std::memory_order_acq_rel);
  // A reset of robot 3 is stored as 3 * 16 + 4 = 52.
  if (fake->journal != nullptr) fake->journal->record(fake->id, event);
}

int32_t runner_thread_alive() {
  Runner* runner = _runner_get();
  return runner == nullptr ? 0 : runner->thread_alive.load(std::memory_order_acquire);
}

void fake_sensory(Robot* robot) {
  note(robot, EVENT_SENSORY);
}
void fake_request_motoring(Robot* robot) {
  note(robot, EVENT_REQUEST_MOTORING);
}
void fake_motoring_latch(Robot* robot) {
  note(robot, EVENT_MOTORING_LATCH);
}

void fake_reset(Robot* robot) {
  FakeRobot* fake = as_fake(robot);
  fake->thread_alive_at_reset.store(runner_thread_alive(), std::memory_order_release);
  fake->enabled_at_reset.store(robot->enabled.load(std::memory_order_acquire),
                               std::memory_order_release);
  note(robot, EVENT_RESET);
  if (fake->print != 0) std::printf("reset %d\n", fake->id);
}

void fake_dispose(Robot* robot) {
  FakeRobot* fake = as_fake(robot);
  fake->thread_alive_at_dispose.store(runner_thread_alive(), std::memory_order_release);
  _robot_group_remove_robot(0, robot);
  _runner_remove_robot(robot);
  _robot_release_names(robot);
  delete[] robot->packet;
  // The destructor deletes packet too, so it must be null by then.
  robot->packet = nullptr;
  note(robot, EVENT_DISPOSE);
  if (fake->print != 0) std::printf("disposed %d\n", fake->id);
}

void fake_robot_init(FakeRobot* robot, int32_t id, Journal* journal) {
  _robot_init(robot, id, "Fake", 8);
  robot->id = id;
  robot->journal = journal;
  robot->update_sensory_device_state = fake_sensory;
  robot->request_motoring_data = fake_request_motoring;
  robot->update_motoring_device_state = fake_motoring_latch;
  robot->reset = fake_reset;
  robot->dispose = fake_dispose;
  robot->enabled.store(1, std::memory_order_release);
}

void fake_robot_join(FakeRobot* robot) {
  // Counted before joining, so with two robots already in the group the index is 2.
  robot->index = _robot_group_count_robots(0);
  _robot_group_add_robot(0, robot);
  _runner_add_robot(robot);
}

}  // namespace vantle::test

// The line-tracer commands and their evaluator.
#include "vantle/quibbit/quibbit_line_tracer.hpp"

#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_use.hpp"

namespace vantle {

// Writes the line-tracer devices of the robot in a slot and polls for the end of a manoeuvre. A
// mode command stops the wheels, writes the mode and, for modes 4-7 and 11-14, blocks in
// wait_until; mode 8, for example, returns at once. The evaluator ends that wait through the state
// device, which the sensory decoder fills.
int32_t _quibbit_line_tracer_mode_waits(int32_t mode) {
  return (mode >= 4 && mode <= 7) || (mode >= 11 && mode <= 14) ? 1 : 0;
}

void _quibbit_line_tracer_mode(int32_t slot, int32_t mode, Evaluator evaluator) {
  {
    const RobotUse use;
    QuibbitRobot* robot = _quibbit_find(slot, "line_tracer_mode");
    if (robot == nullptr) return;
    _robot_write(robot, QUIBBIT_LEFT_WHEEL, 0);
    _robot_write(robot, QUIBBIT_RIGHT_WHEEL, 0);
    _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, mode);
  }
  // Outside the use: the evaluator looks the robot up afresh every cycle.
  if (_quibbit_line_tracer_mode_waits(mode) != 0) wait_until(evaluator, nullptr);
}

int32_t _quibbit_line_tracer_mode_callback(int32_t slot) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return 1;
  // Both tests must hold in one call: a 0x40 without the event does not count, and an event
  // carrying another value, such as 0x41, keeps the wait going.
  if (_robot_e(robot, QUIBBIT_LINE_TRACER_STATE) != 0 &&
      _robot_read(robot, QUIBBIT_LINE_TRACER_STATE) == QUIBBIT_LINE_TRACER_DONE) {
    return 1;
  }
  return 0;
}

void _quibbit_line_tracer_speed(int32_t slot, double speed) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "line_tracer_speed"), QUIBBIT_LINE_TRACER_SPEED,
               _quibbit_truncate(speed));
}

int32_t _quibbit_line_tracer_mode_evaluate(void* arg) {
  (void)arg;
  return _quibbit_line_tracer_mode_callback(0);
}

}  // namespace vantle

// The Quibbit's device-writing commands and sensor getters.
#include "vantle/quibbit/quibbit_commands.hpp"

#include <cfloat>
#include <cmath>

#include <vantle/vantle.hpp>

#include "vantle/platform/notice.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_use.hpp"

namespace vantle {

namespace {

// Turns commands for one robot slot into device writes and sensor reads. Each command opens a
// RobotUse, looks the robot up and writes within that use, so the robot cannot go away between the
// lookup and the write. The beep and the note split their work around a wait: they start the sound
// in one use, wait with none held, then check in a new use that the slot still has the same robot
// before silencing it. Buzzer and note are alternatives, so starting one first writes 0 to the
// other.
constexpr int32_t BEEP_HERTZ = 440;
constexpr int32_t BEEP_MS = 200;
constexpr int32_t NOTE_GAP_MS = 100;

float hertz_to_float(double hertz) {
  // NaN is caught first because it fails both comparisons below and would reach the cast. The
  // limits come before the cast since converting a double outside float's range is undefined; 1e39
  // or infinity becomes FLT_MAX.
  if (std::isnan(hertz)) return 0.0f;
  if (hertz > FLT_MAX) return FLT_MAX;
  if (hertz < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(hertz);
}

// After a wait: whether the slot still holds the robot the command started on. Asked inside a
// use of its own, which then keeps the robot for the rest of the command.
bool still_there(int32_t slot, const QuibbitRobot* robot) {
  // Compares addresses only, so a pointer kept across a wait is not dereferenced before the slot
  // confirms it.
  return _quibbit_get_robot(slot) == robot;
}

int32_t read_sensor(int32_t slot, int32_t device_id, const char* name) {
  const RobotUse use;
  // The lookup may give null, which is passed straight on; the getters' 0 for an empty slot comes
  // from the read itself.
  return _robot_read(_quibbit_find(slot, name), device_id);
}

int32_t read_acceleration(int32_t slot, int32_t element, const char* name) {
  const RobotUse use;
  return _robot_read_at(_quibbit_find(slot, name), QUIBBIT_ACCELERATION, element);
}

}  // namespace

int32_t _quibbit_truncate(double value) {
  if (std::isnan(value)) return 0;
  // The bounds lie one past the int32 limits because the cast drops the fraction: 2147483647.9 and
  // -2147483648.9 still convert in range, and only values at or beyond the bounds would be
  // undefined.
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

QuibbitRobot* _quibbit_get_robot(int32_t slot) {
  // The unchecked cast relies on group 0 holding nothing but Quibbits.
  return static_cast<QuibbitRobot*>(_robot_group_get_robot(0, slot));
}

QuibbitRobot* _quibbit_find(int32_t slot, const char* command) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) {
    // A missing bridge only gives a notice: the robot is still returned, so its commands write as
    // usual. Null comes back for an empty slot alone.
    _notice_no_robot(command, slot);
  } else if (robot->no_bridge.load(std::memory_order_relaxed) != 0) {
    _notice_no_bridge(command, slot);
  }
  return robot;
}

void _quibbit_wheels(int32_t slot, double left, double right) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "wheels");
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, _quibbit_truncate(left));
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, _quibbit_truncate(right));
}

void _quibbit_left_wheel(int32_t slot, double speed) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "left_wheel");
  if (robot == nullptr) return;
  // The other wheel is not written and keeps its last speed.
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, _quibbit_truncate(speed));
}

void _quibbit_right_wheel(int32_t slot, double speed) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "right_wheel");
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, _quibbit_truncate(speed));
}

void _quibbit_stop(int32_t slot) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "stop");
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, 0);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, 0);
}

void _quibbit_leds(int32_t slot, int32_t left_color, int32_t right_color) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "leds");
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LEFT_LED, left_color);
  _robot_write(robot, QUIBBIT_RIGHT_LED, right_color);
}

void _quibbit_left_led(int32_t slot, int32_t color) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "left_led"), QUIBBIT_LEFT_LED, color);
}

void _quibbit_right_led(int32_t slot, int32_t color) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "right_led"), QUIBBIT_RIGHT_LED, color);
}

void _quibbit_beep(int32_t slot) {
  // Kept across the wait only to be compared with the slot's robot afterwards.
  QuibbitRobot* robot = nullptr;
  {
    const RobotUse use;
    robot = _quibbit_find(slot, "beep");
    if (robot == nullptr) return;
    _robot_write(robot, QUIBBIT_NOTE, 0);
    _robot_write(robot, QUIBBIT_BUZZER, BEEP_HERTZ);
  }
  // No use spans the wait: a dispose meanwhile would wait for the whole sound.
  wait(BEEP_MS);
  // Begun before the check, so the robot found there stays valid for the write. The buzzer ends at
  // 0; a frequency set before the beep is not restored.
  const RobotUse use;
  if (!still_there(slot, robot)) return;
  _robot_write(robot, QUIBBIT_BUZZER, 0);
}

void _quibbit_buzzer(int32_t slot, double hertz) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "buzzer");
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_NOTE, 0);
  _robot_write_float(robot, QUIBBIT_BUZZER, hertz_to_float(hertz));
}

void _quibbit_tempo(int32_t slot, double beats_per_minute) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "tempo");
  // Written as a negated comparison so that NaN is refused too. The earlier tempo then stays in
  // force.
  if (robot == nullptr || !(beats_per_minute > 0.0)) return;
  robot->tempo.store(beats_per_minute, std::memory_order_release);
}

void _quibbit_pitch(int32_t slot, double note_number) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_find(slot, "pitch");
  // Tested before truncation, so -0.5 is ignored here, while _quibbit_note truncates it to 0 and
  // plays a rest. NaN passes this test and truncates to 0.
  if (robot == nullptr || note_number < 0.0) return;
  _robot_write(robot, QUIBBIT_BUZZER, 0);
  _robot_write(robot, QUIBBIT_NOTE, _quibbit_truncate(note_number));
}

void _quibbit_note(int32_t slot, double note_number, double beats) {
  QuibbitRobot* robot = nullptr;
  int32_t note = 0;
  int32_t duration = 0;
  {
    const RobotUse use;
    robot = _quibbit_find(slot, "note");
    if (robot == nullptr || !(beats > 0.0)) return;
    // Read once, so a tempo change during the note affects only later notes.
    const double tempo = robot->tempo.load(std::memory_order_acquire);
    if (!(tempo > 0.0)) return;
    note = _quibbit_truncate(note_number);
    // Milliseconds: half a beat at tempo 120 is 60 * 0.5 * 1000 / 120 = 250. Very long notes
    // saturate at INT32_MAX.
    duration = _quibbit_truncate((60.0 * beats * 1000.0) / tempo);
    // Must precede the writes, so that a negative note neither silences the buzzer nor waits.
    if (note < 0) return;
    _robot_write(robot, QUIBBIT_BUZZER, 0);
    _robot_write(robot, QUIBBIT_NOTE, note);
  }
  // As in the beep, the waits are outside every use.
  if (note == 0) {
    // A rest has already written 0 to both sound devices, so it waits its full length with nothing
    // to switch off.
    wait(duration);
    return;
  }
  // The closing silence is taken out of the note's own time, keeping the total unchanged: 250 ms
  // sounds for 150 and is silent for 100. At 100 ms or less there is no gap, as it would leave no
  // time to sound.
  const int32_t gap = duration > NOTE_GAP_MS ? NOTE_GAP_MS : 0;
  wait(duration - gap);
  {
    const RobotUse use;
    // If the robot has gone, the remaining gap is skipped as well.
    if (!still_there(slot, robot)) return;
    _robot_write(robot, QUIBBIT_NOTE, 0);
  }
  // Waits outside the use that cleared the note, for the same reason as the first wait.
  if (gap > 0) wait(gap);
}

void _quibbit_io_mode_a(int32_t slot, int32_t mode) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "io_mode_a"), QUIBBIT_IO_MODE_A, mode);
}

void _quibbit_io_mode_b(int32_t slot, int32_t mode) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "io_mode_b"), QUIBBIT_IO_MODE_B, mode);
}

void _quibbit_output_a(int32_t slot, double value) {
  const RobotUse use;
  // An empty slot hands null to the write, as in the other single-write commands, so the write
  // must accept it.
  _robot_write(_quibbit_find(slot, "output_a"), QUIBBIT_OUTPUT_A, _quibbit_truncate(value));
}

void _quibbit_output_b(int32_t slot, double value) {
  const RobotUse use;
  _robot_write(_quibbit_find(slot, "output_b"), QUIBBIT_OUTPUT_B, _quibbit_truncate(value));
}

int32_t _quibbit_signal_strength(int32_t slot) {
  return read_sensor(slot, QUIBBIT_SIGNAL_STRENGTH, "signal_strength");
}
int32_t _quibbit_left_proximity(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LEFT_PROXIMITY, "left_proximity");
}
int32_t _quibbit_right_proximity(int32_t slot) {
  return read_sensor(slot, QUIBBIT_RIGHT_PROXIMITY, "right_proximity");
}
int32_t _quibbit_left_floor(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LEFT_FLOOR, "left_floor");
}
int32_t _quibbit_right_floor(int32_t slot) {
  return read_sensor(slot, QUIBBIT_RIGHT_FLOOR, "right_floor");
}
int32_t _quibbit_acceleration_x(int32_t slot) {
  // Elements 0, 1 and 2 of the one acceleration device are x, y and z.
  return read_acceleration(slot, 0, "acceleration_x");
}
int32_t _quibbit_acceleration_y(int32_t slot) {
  return read_acceleration(slot, 1, "acceleration_y");
}
int32_t _quibbit_acceleration_z(int32_t slot) {
  return read_acceleration(slot, 2, "acceleration_z");
}
int32_t _quibbit_light(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LIGHT, "light");
}
int32_t _quibbit_temperature(int32_t slot) {
  return read_sensor(slot, QUIBBIT_TEMPERATURE, "temperature");
}
int32_t _quibbit_input_a(int32_t slot) {
  return read_sensor(slot, QUIBBIT_INPUT_A, "input_a");
}
int32_t _quibbit_input_b(int32_t slot) {
  return read_sensor(slot, QUIBBIT_INPUT_B, "input_b");
}

}  // namespace vantle

// The Quibbit's device-writing commands and sensor getters.
#include "vantle/quibbit/quibbit_commands.hpp"

#include <cfloat>
#include <cmath>

#include <vantle/vantle.hpp>

#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"

namespace vantle {

namespace {

constexpr int32_t BEEP_HERTZ = 440;
constexpr int32_t BEEP_MS = 200;
constexpr int32_t NOTE_GAP_MS = 100;

float hertz_to_float(double hertz) {
  if (std::isnan(hertz)) return 0.0f;
  if (hertz > FLT_MAX) return FLT_MAX;
  if (hertz < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(hertz);
}

// After a wait: whether the slot still holds the robot the command started on.
bool still_there(int32_t slot, const QuibbitRobot* robot) {
  return _quibbit_get_robot(slot) == robot;
}

int32_t read_sensor(int32_t slot, int32_t device_id) {
  return _robot_read(_quibbit_get_robot(slot), device_id);
}

int32_t read_acceleration(int32_t slot, int32_t element) {
  return _robot_read_at(_quibbit_get_robot(slot), QUIBBIT_ACCELERATION, element);
}

}  // namespace

int32_t _quibbit_truncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

QuibbitRobot* _quibbit_get_robot(int32_t slot) {
  return static_cast<QuibbitRobot*>(_robot_group_get_robot(0, slot));
}

void _quibbit_wheels(int32_t slot, double left, double right) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, _quibbit_truncate(left));
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, _quibbit_truncate(right));
}

void _quibbit_left_wheel(int32_t slot, double speed) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, _quibbit_truncate(speed));
}

void _quibbit_right_wheel(int32_t slot, double speed) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, _quibbit_truncate(speed));
}

void _quibbit_stop(int32_t slot) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, 0);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, 0);
}

void _quibbit_leds(int32_t slot, int32_t left_color, int32_t right_color) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_LEFT_LED, left_color);
  _robot_write(robot, QUIBBIT_RIGHT_LED, right_color);
}

void _quibbit_left_led(int32_t slot, int32_t color) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_LEFT_LED, color);
}

void _quibbit_right_led(int32_t slot, int32_t color) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_RIGHT_LED, color);
}

void _quibbit_beep(int32_t slot) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_NOTE, 0);
  _robot_write(robot, QUIBBIT_BUZZER, BEEP_HERTZ);
  wait(BEEP_MS);
  if (!still_there(slot, robot)) return;
  _robot_write(robot, QUIBBIT_BUZZER, 0);
}

void _quibbit_buzzer(int32_t slot, double hertz) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return;
  _robot_write(robot, QUIBBIT_NOTE, 0);
  _robot_write_float(robot, QUIBBIT_BUZZER, hertz_to_float(hertz));
}

void _quibbit_tempo(int32_t slot, double beats_per_minute) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr || !(beats_per_minute > 0.0)) return;
  robot->tempo.store(beats_per_minute, std::memory_order_release);
}

void _quibbit_pitch(int32_t slot, double note_number) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr || note_number < 0.0) return;
  _robot_write(robot, QUIBBIT_BUZZER, 0);
  _robot_write(robot, QUIBBIT_NOTE, _quibbit_truncate(note_number));
}

void _quibbit_note(int32_t slot, double note_number, double beats) {
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr || !(beats > 0.0)) return;
  const double tempo = robot->tempo.load(std::memory_order_acquire);
  if (!(tempo > 0.0)) return;
  const int32_t note = _quibbit_truncate(note_number);
  const int32_t duration = _quibbit_truncate((60.0 * beats * 1000.0) / tempo);
  if (note == 0) {
    _robot_write(robot, QUIBBIT_BUZZER, 0);
    _robot_write(robot, QUIBBIT_NOTE, 0);
    wait(duration);
    return;
  }
  if (note < 0) return;
  const int32_t gap = duration > NOTE_GAP_MS ? NOTE_GAP_MS : 0;
  _robot_write(robot, QUIBBIT_BUZZER, 0);
  _robot_write(robot, QUIBBIT_NOTE, note);
  wait(duration - gap);
  if (!still_there(slot, robot)) return;
  _robot_write(robot, QUIBBIT_NOTE, 0);
  if (gap > 0) wait(gap);
}

void _quibbit_io_mode_a(int32_t slot, int32_t mode) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_IO_MODE_A, mode);
}

void _quibbit_io_mode_b(int32_t slot, int32_t mode) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_IO_MODE_B, mode);
}

void _quibbit_output_a(int32_t slot, double value) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_OUTPUT_A, _quibbit_truncate(value));
}

void _quibbit_output_b(int32_t slot, double value) {
  _robot_write(_quibbit_get_robot(slot), QUIBBIT_OUTPUT_B, _quibbit_truncate(value));
}

int32_t _quibbit_signal_strength(int32_t slot) {
  return read_sensor(slot, QUIBBIT_SIGNAL_STRENGTH);
}
int32_t _quibbit_left_proximity(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LEFT_PROXIMITY);
}
int32_t _quibbit_right_proximity(int32_t slot) {
  return read_sensor(slot, QUIBBIT_RIGHT_PROXIMITY);
}
int32_t _quibbit_left_floor(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LEFT_FLOOR);
}
int32_t _quibbit_right_floor(int32_t slot) {
  return read_sensor(slot, QUIBBIT_RIGHT_FLOOR);
}
int32_t _quibbit_acceleration_x(int32_t slot) {
  return read_acceleration(slot, 0);
}
int32_t _quibbit_acceleration_y(int32_t slot) {
  return read_acceleration(slot, 1);
}
int32_t _quibbit_acceleration_z(int32_t slot) {
  return read_acceleration(slot, 2);
}
int32_t _quibbit_light(int32_t slot) {
  return read_sensor(slot, QUIBBIT_LIGHT);
}
int32_t _quibbit_temperature(int32_t slot) {
  return read_sensor(slot, QUIBBIT_TEMPERATURE);
}
int32_t _quibbit_input_a(int32_t slot) {
  return read_sensor(slot, QUIBBIT_INPUT_A);
}
int32_t _quibbit_input_b(int32_t slot) {
  return read_sensor(slot, QUIBBIT_INPUT_B);
}

}  // namespace vantle

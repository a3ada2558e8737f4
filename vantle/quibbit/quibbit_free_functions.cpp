// The free quibbit_* functions: each acts on the robot in slot 0, as that slot's handle would.
#include <vantle/vantle.hpp>

#include "vantle/quibbit/quibbit_board.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_line_tracer.hpp"
#include "vantle/robots/robot_group_operations.hpp"

namespace vantle {

// A caller can drive one robot through these functions without holding a handle. No state is kept
// here: each call passes its arguments on unchanged and returns what the callee returns. The
// general operations take two leading zeros, the first the same constant the handle functions
// pass, the second the slot number; the Quibbit commands take the slot alone. The functions create
// no robot, so one has to be created in slot 0 before there is a robot for them to act on.
const char* quibbit_get_name() {
  return _robot_group_get_name(0, 0);
}
void quibbit_set_name(const char* name) {
  _robot_group_set_name(0, 0, name);
}
// The identifier is constant text, so no slot is passed and the answer is the same whether or not
// slot 0 holds a robot.
const char* quibbit_get_id() {
  return _quibbit_get_id();
}
int32_t quibbit_e(int32_t device_id) {
  return _robot_group_e(0, 0, device_id);
}
int32_t quibbit_read(int32_t device_id) {
  return _robot_group_read(0, 0, device_id);
}
int32_t quibbit_read_at(int32_t device_id, int32_t index) {
  return _robot_group_read_at(0, 0, device_id, index);
}
// The caller owns the array and states its length in elements, not bytes; both go on as given, and
// the int32_t result is the callee's own.
int32_t quibbit_read_array(int32_t device_id, int32_t* values, int32_t length) {
  return _robot_group_read_array(0, 0, device_id, values, length);
}
float quibbit_read_float(int32_t device_id) {
  return _robot_group_read_float(0, 0, device_id);
}
float quibbit_read_float_at(int32_t device_id, int32_t index) {
  return _robot_group_read_float_at(0, 0, device_id, index);
}
int32_t quibbit_read_float_array(int32_t device_id, float* values, int32_t length) {
  return _robot_group_read_float_array(0, 0, device_id, values, length);
}
int32_t quibbit_write(int32_t device_id, int32_t value) {
  return _robot_group_write(0, 0, device_id, value);
}
int32_t quibbit_write_at(int32_t device_id, int32_t index, int32_t value) {
  return _robot_group_write_at(0, 0, device_id, index, value);
}
int32_t quibbit_write_array(int32_t device_id, const int32_t* values, int32_t length) {
  return _robot_group_write_array(0, 0, device_id, values, length);
}
int32_t quibbit_write_float(int32_t device_id, float value) {
  return _robot_group_write_float(0, 0, device_id, value);
}
int32_t quibbit_write_float_at(int32_t device_id, int32_t index, float value) {
  return _robot_group_write_float_at(0, 0, device_id, index, value);
}
int32_t quibbit_write_float_array(int32_t device_id, const float* values, int32_t length) {
  return _robot_group_write_float_array(0, 0, device_id, values, length);
}
void quibbit_reset() {
  _robot_group_reset(0, 0);
}
void quibbit_dispose() {
  _robot_group_dispose(0, 0);
}
void quibbit_wheels(double left, double right) {
  _quibbit_wheels(0, left, right);
}
void quibbit_left_wheel(double speed) {
  _quibbit_left_wheel(0, speed);
}
void quibbit_right_wheel(double speed) {
  _quibbit_right_wheel(0, speed);
}
void quibbit_stop() {
  _quibbit_stop(0);
}
void quibbit_line_tracer_mode(int32_t mode) {
  // Besides the slot and mode, the command takes a function. This call hands over the evaluate
  // function itself, while slot 0's handle hands over _quibbit_line_tracer_mode_callback_0, which
  // calls _quibbit_line_tracer_mode_callback(0).
  _quibbit_line_tracer_mode(0, mode, _quibbit_line_tracer_mode_evaluate);
}
void quibbit_line_tracer_speed(double speed) {
  _quibbit_line_tracer_speed(0, speed);
}
void quibbit_board_forward() {
  // Each of the three board movements has its own evaluate function, and the pair must match:
  // forward goes with forward, left with left, right with right. A mixed pair could still compile.
  _quibbit_board_forward(0, _quibbit_board_forward_evaluate);
}
void quibbit_board_left() {
  _quibbit_board_left(0, _quibbit_board_left_evaluate);
}
void quibbit_board_right() {
  _quibbit_board_right(0, _quibbit_board_right_evaluate);
}
void quibbit_leds(int32_t left_color, int32_t right_color) {
  _quibbit_leds(0, left_color, right_color);
}
void quibbit_left_led(int32_t color) {
  _quibbit_left_led(0, color);
}
void quibbit_right_led(int32_t color) {
  _quibbit_right_led(0, color);
}
void quibbit_beep() {
  _quibbit_beep(0);
}
void quibbit_buzzer(double hertz) {
  _quibbit_buzzer(0, hertz);
}
void quibbit_tempo(double beats_per_minute) {
  _quibbit_tempo(0, beats_per_minute);
}
void quibbit_pitch(double note_number) {
  _quibbit_pitch(0, note_number);
}
void quibbit_note(double note_number, double beats) {
  _quibbit_note(0, note_number, beats);
}
void quibbit_io_mode_a(int32_t mode) {
  _quibbit_io_mode_a(0, mode);
}
void quibbit_io_mode_b(int32_t mode) {
  _quibbit_io_mode_b(0, mode);
}
void quibbit_output_a(double value) {
  _quibbit_output_a(0, value);
}
void quibbit_output_b(double value) {
  _quibbit_output_b(0, value);
}
int32_t quibbit_signal_strength() {
  return _quibbit_signal_strength(0);
}
int32_t quibbit_left_proximity() {
  return _quibbit_left_proximity(0);
}
int32_t quibbit_right_proximity() {
  return _quibbit_right_proximity(0);
}
int32_t quibbit_left_floor() {
  return _quibbit_left_floor(0);
}
int32_t quibbit_right_floor() {
  return _quibbit_right_floor(0);
}
int32_t quibbit_acceleration_x() {
  return _quibbit_acceleration_x(0);
}
int32_t quibbit_acceleration_y() {
  return _quibbit_acceleration_y(0);
}
int32_t quibbit_acceleration_z() {
  return _quibbit_acceleration_z(0);
}
int32_t quibbit_light() {
  return _quibbit_light(0);
}
int32_t quibbit_temperature() {
  return _quibbit_temperature(0);
}
int32_t quibbit_input_a() {
  return _quibbit_input_a(0);
}
int32_t quibbit_input_b() {
  return _quibbit_input_b(0);
}

}  // namespace vantle

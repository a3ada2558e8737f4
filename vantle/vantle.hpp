// The public interface of vantle: everything a user program needs to drive Quibbit robots.
//
// Create a robot with quibbit_create() (the first robot also answers to the free quibbit_*
// functions) or keep the Quibbit handle it returns; write commands, read sensors, pace the
// program with wait()/wait_until(), and end with dispose_all(). Nothing here throws.
#pragma once

#include <cstdint>

#include <vantle/version.hpp>  // VANTLE_VERSION_STRING and its parts

namespace vantle {

// A function the runner calls once per 20 ms cycle with the argument given to set_executable.
using Executable = void (*)(void* arg);
// A condition the runner evaluates once per cycle: 0 while it does not hold, non-zero once it
// holds. Exactly 1 also uninstalls it; any other non-zero result (2, say) ends the wait but
// leaves it installed, called every cycle until the next wait_until or dispose_all, so its
// argument must stay alive until then.
using Evaluator = int32_t (*)(void* arg);

// Installs the per-cycle function (null uninstalls it).
void set_executable(Executable executable, void* arg);
// Returns after the given number of milliseconds; at once for 0 or less.
void wait(int32_t milliseconds);
// Installs the condition and returns once a cycle has found it non-zero.
void wait_until(Evaluator evaluator, void* arg);
// Returns once every robot created so far has delivered data or been found missing.
void wait_until_ready();
// Stops every robot, releases them all and the runner.
void dispose_all();
// wait_until, wait_until_ready and dispose_all cannot work inside a per-cycle function (an
// Executable or an Evaluator): there they return at once and print one line on standard error,
// the first time. Commands and reads sent to a slot with no robot do nothing (reads give 0) and
// print one line on standard error, the first time in the program.
// Prints the serial ports present.
void scan();

// Device ids for the generic read/write members: 0x400000 plus the index in the robot's table.
inline constexpr int32_t QUIBBIT_LEFT_WHEEL = 0x400000;
inline constexpr int32_t QUIBBIT_RIGHT_WHEEL = 0x400001;
inline constexpr int32_t QUIBBIT_BUZZER = 0x400002;
inline constexpr int32_t QUIBBIT_OUTPUT_A = 0x400003;
inline constexpr int32_t QUIBBIT_OUTPUT_B = 0x400004;
inline constexpr int32_t QUIBBIT_TOPOLOGY = 0x400005;
inline constexpr int32_t QUIBBIT_LEFT_LED = 0x400006;
inline constexpr int32_t QUIBBIT_RIGHT_LED = 0x400007;
inline constexpr int32_t QUIBBIT_NOTE = 0x400008;
inline constexpr int32_t QUIBBIT_LINE_TRACER_MODE = 0x400009;
inline constexpr int32_t QUIBBIT_LINE_TRACER_SPEED = 0x40000A;
inline constexpr int32_t QUIBBIT_IO_MODE_A = 0x40000B;
inline constexpr int32_t QUIBBIT_IO_MODE_B = 0x40000C;
inline constexpr int32_t QUIBBIT_CONFIG_PROXIMITY = 0x40000D;
inline constexpr int32_t QUIBBIT_CONFIG_GRAVITY = 0x40000E;
inline constexpr int32_t QUIBBIT_CONFIG_BAND_WIDTH = 0x40000F;
inline constexpr int32_t QUIBBIT_SIGNAL_STRENGTH = 0x400010;
inline constexpr int32_t QUIBBIT_LEFT_PROXIMITY = 0x400011;
inline constexpr int32_t QUIBBIT_RIGHT_PROXIMITY = 0x400012;
inline constexpr int32_t QUIBBIT_LEFT_FLOOR = 0x400013;
inline constexpr int32_t QUIBBIT_RIGHT_FLOOR = 0x400014;
inline constexpr int32_t QUIBBIT_ACCELERATION = 0x400015;
inline constexpr int32_t QUIBBIT_LIGHT = 0x400016;
inline constexpr int32_t QUIBBIT_TEMPERATURE = 0x400017;
inline constexpr int32_t QUIBBIT_INPUT_A = 0x400018;
inline constexpr int32_t QUIBBIT_INPUT_B = 0x400019;
inline constexpr int32_t QUIBBIT_LINE_TRACER_STATE = 0x40001A;

// A handle bound to one robot slot (0 to 9), not to one robot: every member acts on whatever
// robot is in that slot when it is called. After its robot is disposed the members do nothing
// and reads give 0, until dispose_all: slots then start again at 0, and an old handle drives
// the new robot that takes its slot (commands move it, dispose() releases it). Drop old handles
// after dispose_all and use the ones the new quibbit_create calls return.
struct Quibbit {
  const char* (*get_name)();
  void (*set_name)(const char* name);
  const char* (*get_id)();
  int32_t (*get_index)();
  int32_t (*e)(int32_t device_id);
  int32_t (*read)(int32_t device_id);
  int32_t (*read_at)(int32_t device_id, int32_t index);
  int32_t (*read_array)(int32_t device_id, int32_t* values, int32_t length);
  float (*read_float)(int32_t device_id);
  float (*read_float_at)(int32_t device_id, int32_t index);
  int32_t (*read_float_array)(int32_t device_id, float* values, int32_t length);
  int32_t (*write)(int32_t device_id, int32_t value);
  int32_t (*write_at)(int32_t device_id, int32_t index, int32_t value);
  int32_t (*write_array)(int32_t device_id, const int32_t* values, int32_t length);
  int32_t (*write_float)(int32_t device_id, float value);
  int32_t (*write_float_at)(int32_t device_id, int32_t index, float value);
  int32_t (*write_float_array)(int32_t device_id, const float* values, int32_t length);
  void (*reset)();
  void (*dispose)();
  void (*wheels)(double left, double right);
  void (*left_wheel)(double speed);
  void (*right_wheel)(double speed);
  void (*stop)();
  void (*line_tracer_mode)(int32_t mode);
  void (*line_tracer_speed)(double speed);
  void (*board_forward)();
  void (*board_left)();
  void (*board_right)();
  void (*leds)(int32_t left_color, int32_t right_color);
  void (*left_led)(int32_t color);
  void (*right_led)(int32_t color);
  void (*beep)();
  void (*buzzer)(double hertz);
  void (*tempo)(double beats_per_minute);
  void (*pitch)(double note_number);
  void (*note)(double note_number, double beats);
  void (*io_mode_a)(int32_t mode);
  void (*io_mode_b)(int32_t mode);
  void (*output_a)(double value);
  void (*output_b)(double value);
  int32_t (*signal_strength)();
  int32_t (*left_proximity)();
  int32_t (*right_proximity)();
  int32_t (*left_floor)();
  int32_t (*right_floor)();
  int32_t (*acceleration_x)();
  int32_t (*acceleration_y)();
  int32_t (*acceleration_z)();
  int32_t (*light)();
  int32_t (*temperature)();
  int32_t (*input_a)();
  int32_t (*input_b)();
};

// Creates a robot on the given serial port (null: try every port) and returns its handle, or
// null once ten robots exist since the last dispose_all. The caller owns the handle record.
Quibbit* quibbit_create_port(const char* port_name);
// quibbit_create_port(nullptr).
Quibbit* quibbit_create();

// The same operations as the handle members, on the first robot (slot 0).
const char* quibbit_get_name();
void quibbit_set_name(const char* name);
const char* quibbit_get_id();
int32_t quibbit_e(int32_t device_id);
int32_t quibbit_read(int32_t device_id);
int32_t quibbit_read_at(int32_t device_id, int32_t index);
int32_t quibbit_read_array(int32_t device_id, int32_t* values, int32_t length);
float quibbit_read_float(int32_t device_id);
float quibbit_read_float_at(int32_t device_id, int32_t index);
int32_t quibbit_read_float_array(int32_t device_id, float* values, int32_t length);
int32_t quibbit_write(int32_t device_id, int32_t value);
int32_t quibbit_write_at(int32_t device_id, int32_t index, int32_t value);
int32_t quibbit_write_array(int32_t device_id, const int32_t* values, int32_t length);
int32_t quibbit_write_float(int32_t device_id, float value);
int32_t quibbit_write_float_at(int32_t device_id, int32_t index, float value);
int32_t quibbit_write_float_array(int32_t device_id, const float* values, int32_t length);
void quibbit_reset();
void quibbit_dispose();
void quibbit_wheels(double left, double right);
void quibbit_left_wheel(double speed);
void quibbit_right_wheel(double speed);
void quibbit_stop();
void quibbit_line_tracer_mode(int32_t mode);
void quibbit_line_tracer_speed(double speed);
void quibbit_board_forward();
void quibbit_board_left();
void quibbit_board_right();
void quibbit_leds(int32_t left_color, int32_t right_color);
void quibbit_left_led(int32_t color);
void quibbit_right_led(int32_t color);
void quibbit_beep();
void quibbit_buzzer(double hertz);
void quibbit_tempo(double beats_per_minute);
void quibbit_pitch(double note_number);
void quibbit_note(double note_number, double beats);
void quibbit_io_mode_a(int32_t mode);
void quibbit_io_mode_b(int32_t mode);
void quibbit_output_a(double value);
void quibbit_output_b(double value);
int32_t quibbit_signal_strength();
int32_t quibbit_left_proximity();
int32_t quibbit_right_proximity();
int32_t quibbit_left_floor();
int32_t quibbit_right_floor();
int32_t quibbit_acceleration_x();
int32_t quibbit_acceleration_y();
int32_t quibbit_acceleration_z();
int32_t quibbit_light();
int32_t quibbit_temperature();
int32_t quibbit_input_a();
int32_t quibbit_input_b();

}  // namespace vantle

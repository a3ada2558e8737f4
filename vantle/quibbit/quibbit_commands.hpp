// The Quibbit's motion, light, sound, extension-port and sensor commands, by robot slot (the
// robot's index in group 0). Commands only write devices (the runner's cycle sends them); the
// beep and the note also wait on the calling thread while they sound. A slot without a robot is
// harmless: commands return at once without writing or waiting, getters give 0.
//
// Number conversion: a double bound for an integer device is truncated toward zero; a NaN gives
// 0 and a value beyond the int32 range saturates to INT32_MIN or INT32_MAX, and the device then
// clamps it to its range. The buzzer frequency is written as a float: a NaN gives 0 (silence), a
// double beyond the float range is limited to it before the conversion.
//
// A robot disposed while a beep or a note waits is not touched after the wait: the command
// looks the slot up again and ends at once if it no longer holds the same robot.
#pragma once

#include <cstdint>

#include "vantle/quibbit/quibbit_robot.hpp"

namespace vantle {

// Truncation toward zero to int32 with NaN giving 0 and saturation at the int32 limits.
int32_t _quibbit_truncate(double value);

// The Quibbit in that slot of group 0, or null. The robot stays valid only inside a RobotUse
// (robot_use.hpp) begun before the lookup.
QuibbitRobot* _quibbit_get_robot(int32_t slot);
// The same for a user's command of that name: when the slot is empty, says once per program
// that commands go nowhere.
QuibbitRobot* _quibbit_find(int32_t slot, const char* command);

void _quibbit_wheels(int32_t slot, double left, double right);
void _quibbit_left_wheel(int32_t slot, double speed);
void _quibbit_right_wheel(int32_t slot, double speed);
void _quibbit_stop(int32_t slot);
void _quibbit_leds(int32_t slot, int32_t left_color, int32_t right_color);
void _quibbit_left_led(int32_t slot, int32_t color);
void _quibbit_right_led(int32_t slot, int32_t color);
// 440 Hz for 200 ms; returns when the sound is over.
void _quibbit_beep(int32_t slot);
void _quibbit_buzzer(int32_t slot, double hertz);
// Stored only when greater than 0 (NaN, 0 and negative values are ignored).
void _quibbit_tempo(int32_t slot, double beats_per_minute);
void _quibbit_pitch(int32_t slot, double note_number);
// One note (or a rest, note number 0) for a number of beats at the robot's tempo; returns when
// it is over.
void _quibbit_note(int32_t slot, double note_number, double beats);
void _quibbit_io_mode_a(int32_t slot, int32_t mode);
void _quibbit_io_mode_b(int32_t slot, int32_t mode);
void _quibbit_output_a(int32_t slot, double value);
void _quibbit_output_b(int32_t slot, double value);

int32_t _quibbit_signal_strength(int32_t slot);
int32_t _quibbit_left_proximity(int32_t slot);
int32_t _quibbit_right_proximity(int32_t slot);
int32_t _quibbit_left_floor(int32_t slot);
int32_t _quibbit_right_floor(int32_t slot);
int32_t _quibbit_acceleration_x(int32_t slot);
int32_t _quibbit_acceleration_y(int32_t slot);
int32_t _quibbit_acceleration_z(int32_t slot);
int32_t _quibbit_light(int32_t slot);
int32_t _quibbit_temperature(int32_t slot);
int32_t _quibbit_input_a(int32_t slot);
int32_t _quibbit_input_b(int32_t slot);

}  // namespace vantle

// The slot-bound forwarding functions behind the Quibbit handles. For each slot k from 0 to 9
// there are 56 plain functions named _quibbit_<member>_<k>: one per handle member (in handle
// order), each making one call with k built in, and the slot's four evaluators
// _quibbit_line_tracer_mode_callback_<k>, _quibbit_board_forward_callback_<k>,
// _quibbit_board_left_callback_<k> and _quibbit_board_right_callback_<k>, which ignore their
// argument and run the line-tracer or board evaluator for slot k. A handle made for slot k holds
// that slot's 52 member forwarders.
//
// The declarations (and the definitions in quibbit_handles.cpp) are generated per slot by a
// macro; every function has external linkage under its own name, e.g. _quibbit_wheels_3.
//
// quibbit_create_port (declared in <vantle/vantle.hpp>) allocates the handle before it creates the
// robot: when the handle cannot be allocated it returns null and no robot is created.
#pragma once

#include <cstdint>

#include <vantle/vantle.hpp>

namespace vantle {

inline constexpr int32_t QUIBBIT_SLOT_COUNT = 10;

// Fills the handle's 52 members with the forwarders of the slot. 1 done; 0 (nothing written) for
// a null handle or a slot outside 0..9.
int32_t _quibbit_handle_fill(Quibbit* handle, int32_t slot);

#define VANTLE_QUIBBIT_DECLARE_SLOT(k)                                                            \
  const char* _quibbit_get_name_##k();                                                            \
  void _quibbit_set_name_##k(const char* name);                                                   \
  const char* _quibbit_get_id_##k();                                                              \
  int32_t _quibbit_get_index_##k();                                                               \
  int32_t _quibbit_e_##k(int32_t device_id);                                                      \
  int32_t _quibbit_read_##k(int32_t device_id);                                                   \
  int32_t _quibbit_read_at_##k(int32_t device_id, int32_t index);                                 \
  int32_t _quibbit_read_array_##k(int32_t device_id, int32_t* values, int32_t length);            \
  float _quibbit_read_float_##k(int32_t device_id);                                               \
  float _quibbit_read_float_at_##k(int32_t device_id, int32_t index);                             \
  int32_t _quibbit_read_float_array_##k(int32_t device_id, float* values, int32_t length);        \
  int32_t _quibbit_write_##k(int32_t device_id, int32_t value);                                   \
  int32_t _quibbit_write_at_##k(int32_t device_id, int32_t index, int32_t value);                 \
  int32_t _quibbit_write_array_##k(int32_t device_id, const int32_t* values, int32_t length);     \
  int32_t _quibbit_write_float_##k(int32_t device_id, float value);                               \
  int32_t _quibbit_write_float_at_##k(int32_t device_id, int32_t index, float value);             \
  int32_t _quibbit_write_float_array_##k(int32_t device_id, const float* values, int32_t length); \
  void _quibbit_reset_##k();                                                                      \
  void _quibbit_dispose_##k();                                                                    \
  void _quibbit_wheels_##k(double left, double right);                                            \
  void _quibbit_left_wheel_##k(double speed);                                                     \
  void _quibbit_right_wheel_##k(double speed);                                                    \
  void _quibbit_stop_##k();                                                                       \
  void _quibbit_line_tracer_mode_##k(int32_t mode);                                               \
  void _quibbit_line_tracer_speed_##k(double speed);                                              \
  void _quibbit_board_forward_##k();                                                              \
  void _quibbit_board_left_##k();                                                                 \
  void _quibbit_board_right_##k();                                                                \
  void _quibbit_leds_##k(int32_t left_color, int32_t right_color);                                \
  void _quibbit_left_led_##k(int32_t color);                                                      \
  void _quibbit_right_led_##k(int32_t color);                                                     \
  void _quibbit_beep_##k();                                                                       \
  void _quibbit_buzzer_##k(double hertz);                                                         \
  void _quibbit_tempo_##k(double beats_per_minute);                                               \
  void _quibbit_pitch_##k(double note_number);                                                    \
  void _quibbit_note_##k(double note_number, double beats);                                       \
  void _quibbit_io_mode_a_##k(int32_t mode);                                                      \
  void _quibbit_io_mode_b_##k(int32_t mode);                                                      \
  void _quibbit_output_a_##k(double value);                                                       \
  void _quibbit_output_b_##k(double value);                                                       \
  int32_t _quibbit_signal_strength_##k();                                                         \
  int32_t _quibbit_left_proximity_##k();                                                          \
  int32_t _quibbit_right_proximity_##k();                                                         \
  int32_t _quibbit_left_floor_##k();                                                              \
  int32_t _quibbit_right_floor_##k();                                                             \
  int32_t _quibbit_acceleration_x_##k();                                                          \
  int32_t _quibbit_acceleration_y_##k();                                                          \
  int32_t _quibbit_acceleration_z_##k();                                                          \
  int32_t _quibbit_light_##k();                                                                   \
  int32_t _quibbit_temperature_##k();                                                             \
  int32_t _quibbit_input_a_##k();                                                                 \
  int32_t _quibbit_input_b_##k();                                                                 \
  int32_t _quibbit_line_tracer_mode_callback_##k(void* arg);                                      \
  int32_t _quibbit_board_forward_callback_##k(void* arg);                                         \
  int32_t _quibbit_board_left_callback_##k(void* arg);                                            \
  int32_t _quibbit_board_right_callback_##k(void* arg);

VANTLE_QUIBBIT_DECLARE_SLOT(0)
VANTLE_QUIBBIT_DECLARE_SLOT(1)
VANTLE_QUIBBIT_DECLARE_SLOT(2)
VANTLE_QUIBBIT_DECLARE_SLOT(3)
VANTLE_QUIBBIT_DECLARE_SLOT(4)
VANTLE_QUIBBIT_DECLARE_SLOT(5)
VANTLE_QUIBBIT_DECLARE_SLOT(6)
VANTLE_QUIBBIT_DECLARE_SLOT(7)
VANTLE_QUIBBIT_DECLARE_SLOT(8)
VANTLE_QUIBBIT_DECLARE_SLOT(9)

#undef VANTLE_QUIBBIT_DECLARE_SLOT

}  // namespace vantle

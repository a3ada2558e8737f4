// The Quibbit handles: creation of a robot with its handle, the 560 slot forwarders and the
// table of ready-filled handles, one per slot, from which a new handle is copied.
#include "vantle/quibbit/quibbit_handles.hpp"

#include <new>

#include "vantle/quibbit/quibbit_board.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_line_tracer.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_group_operations.hpp"

namespace vantle {

// A plain function pointer carries no object, so a handle's members cannot be told at run time
// which robot they serve. This macro solves that by writing the slot number into the functions
// themselves: each slot gets 56 of them, 52 for the handle's members and 4 callbacks. A second
// macro gathers the 52 into a constant handle per slot, and creation copies the one for the slot
// the new robot was given. From then on a call goes from the handle's pointer to the slot's
// function and on to the shared operation, with the slot number added.
#define VANTLE_QUIBBIT_DEFINE_SLOT(k)                                                              \
  const char* _quibbit_get_name_##k() {                                                            \
    return _robot_group_get_name(0, k);                                                            \
  }                                                                                                \
  void _quibbit_set_name_##k(const char* name) {                                                   \
    _robot_group_set_name(0, k, name);                                                             \
  }                                                                                                \
  const char* _quibbit_get_id_##k() {                                                              \
    return _quibbit_get_id();                                                                      \
  }                                                                                                \
  int32_t _quibbit_get_index_##k() {                                                               \
    return k;                                                                                      \
  }                                                                                                \
  int32_t _quibbit_e_##k(int32_t device_id) {                                                      \
    return _robot_group_e(0, k, device_id);                                                        \
  }                                                                                                \
  int32_t _quibbit_read_##k(int32_t device_id) {                                                   \
    return _robot_group_read(0, k, device_id);                                                     \
  }                                                                                                \
  int32_t _quibbit_read_at_##k(int32_t device_id, int32_t index) {                                 \
    return _robot_group_read_at(0, k, device_id, index);                                           \
  }                                                                                                \
  int32_t _quibbit_read_array_##k(int32_t device_id, int32_t* values, int32_t length) {            \
    return _robot_group_read_array(0, k, device_id, values, length);                               \
  }                                                                                                \
  float _quibbit_read_float_##k(int32_t device_id) {                                               \
    return _robot_group_read_float(0, k, device_id);                                               \
  }                                                                                                \
  float _quibbit_read_float_at_##k(int32_t device_id, int32_t index) {                             \
    return _robot_group_read_float_at(0, k, device_id, index);                                     \
  }                                                                                                \
  int32_t _quibbit_read_float_array_##k(int32_t device_id, float* values, int32_t length) {        \
    return _robot_group_read_float_array(0, k, device_id, values, length);                         \
  }                                                                                                \
  int32_t _quibbit_write_##k(int32_t device_id, int32_t value) {                                   \
    return _robot_group_write(0, k, device_id, value);                                             \
  }                                                                                                \
  int32_t _quibbit_write_at_##k(int32_t device_id, int32_t index, int32_t value) {                 \
    return _robot_group_write_at(0, k, device_id, index, value);                                   \
  }                                                                                                \
  int32_t _quibbit_write_array_##k(int32_t device_id, const int32_t* values, int32_t length) {     \
    return _robot_group_write_array(0, k, device_id, values, length);                              \
  }                                                                                                \
  int32_t _quibbit_write_float_##k(int32_t device_id, float value) {                               \
    return _robot_group_write_float(0, k, device_id, value);                                       \
  }                                                                                                \
  int32_t _quibbit_write_float_at_##k(int32_t device_id, int32_t index, float value) {             \
    return _robot_group_write_float_at(0, k, device_id, index, value);                             \
  }                                                                                                \
  int32_t _quibbit_write_float_array_##k(int32_t device_id, const float* values, int32_t length) { \
    return _robot_group_write_float_array(0, k, device_id, values, length);                        \
  }                                                                                                \
  void _quibbit_reset_##k() {                                                                      \
    _robot_group_reset(0, k);                                                                      \
  }                                                                                                \
  void _quibbit_dispose_##k() {                                                                    \
    _robot_group_dispose(0, k);                                                                    \
  }                                                                                                \
  void _quibbit_wheels_##k(double left, double right) {                                            \
    _quibbit_wheels(k, left, right);                                                               \
  }                                                                                                \
  void _quibbit_left_wheel_##k(double speed) {                                                     \
    _quibbit_left_wheel(k, speed);                                                                 \
  }                                                                                                \
  void _quibbit_right_wheel_##k(double speed) {                                                    \
    _quibbit_right_wheel(k, speed);                                                                \
  }                                                                                                \
  void _quibbit_stop_##k() {                                                                       \
    _quibbit_stop(k);                                                                              \
  }                                                                                                \
  void _quibbit_line_tracer_mode_##k(int32_t mode) {                                               \
    _quibbit_line_tracer_mode(k, mode, _quibbit_line_tracer_mode_callback_##k);                    \
  }                                                                                                \
  void _quibbit_line_tracer_speed_##k(double speed) {                                              \
    _quibbit_line_tracer_speed(k, speed);                                                          \
  }                                                                                                \
  void _quibbit_board_forward_##k() {                                                              \
    _quibbit_board_forward(k, _quibbit_board_forward_callback_##k);                                \
  }                                                                                                \
  void _quibbit_board_left_##k() {                                                                 \
    _quibbit_board_left(k, _quibbit_board_left_callback_##k);                                      \
  }                                                                                                \
  void _quibbit_board_right_##k() {                                                                \
    _quibbit_board_right(k, _quibbit_board_right_callback_##k);                                    \
  }                                                                                                \
  void _quibbit_leds_##k(int32_t left_color, int32_t right_color) {                                \
    _quibbit_leds(k, left_color, right_color);                                                     \
  }                                                                                                \
  void _quibbit_left_led_##k(int32_t color) {                                                      \
    _quibbit_left_led(k, color);                                                                   \
  }                                                                                                \
  void _quibbit_right_led_##k(int32_t color) {                                                     \
    _quibbit_right_led(k, color);                                                                  \
  }                                                                                                \
  void _quibbit_beep_##k() {                                                                       \
    _quibbit_beep(k);                                                                              \
  }                                                                                                \
  void _quibbit_buzzer_##k(double hertz) {                                                         \
    _quibbit_buzzer(k, hertz);                                                                     \
  }                                                                                                \
  void _quibbit_tempo_##k(double beats_per_minute) {                                               \
    _quibbit_tempo(k, beats_per_minute);                                                           \
  }                                                                                                \
  void _quibbit_pitch_##k(double note_number) {                                                    \
    _quibbit_pitch(k, note_number);                                                                \
  }                                                                                                \
  void _quibbit_note_##k(double note_number, double beats) {                                       \
    _quibbit_note(k, note_number, beats);                                                          \
  }                                                                                                \
  void _quibbit_io_mode_a_##k(int32_t mode) {                                                      \
    _quibbit_io_mode_a(k, mode);                                                                   \
  }                                                                                                \
  void _quibbit_io_mode_b_##k(int32_t mode) {                                                      \
    _quibbit_io_mode_b(k, mode);                                                                   \
  }                                                                                                \
  void _quibbit_output_a_##k(double value) {                                                       \
    _quibbit_output_a(k, value);                                                                   \
  }                                                                                                \
  void _quibbit_output_b_##k(double value) {                                                       \
    _quibbit_output_b(k, value);                                                                   \
  }                                                                                                \
  int32_t _quibbit_signal_strength_##k() {                                                         \
    return _quibbit_signal_strength(k);                                                            \
  }                                                                                                \
  int32_t _quibbit_left_proximity_##k() {                                                          \
    return _quibbit_left_proximity(k);                                                             \
  }                                                                                                \
  int32_t _quibbit_right_proximity_##k() {                                                         \
    return _quibbit_right_proximity(k);                                                            \
  }                                                                                                \
  int32_t _quibbit_left_floor_##k() {                                                              \
    return _quibbit_left_floor(k);                                                                 \
  }                                                                                                \
  int32_t _quibbit_right_floor_##k() {                                                             \
    return _quibbit_right_floor(k);                                                                \
  }                                                                                                \
  int32_t _quibbit_acceleration_x_##k() {                                                          \
    return _quibbit_acceleration_x(k);                                                             \
  }                                                                                                \
  int32_t _quibbit_acceleration_y_##k() {                                                          \
    return _quibbit_acceleration_y(k);                                                             \
  }                                                                                                \
  int32_t _quibbit_acceleration_z_##k() {                                                          \
    return _quibbit_acceleration_z(k);                                                             \
  }                                                                                                \
  int32_t _quibbit_light_##k() {                                                                   \
    return _quibbit_light(k);                                                                      \
  }                                                                                                \
  int32_t _quibbit_temperature_##k() {                                                             \
    return _quibbit_temperature(k);                                                                \
  }                                                                                                \
  int32_t _quibbit_input_a_##k() {                                                                 \
    return _quibbit_input_a(k);                                                                    \
  }                                                                                                \
  int32_t _quibbit_input_b_##k() {                                                                 \
    return _quibbit_input_b(k);                                                                    \
  }                                                                                                \
  int32_t _quibbit_line_tracer_mode_callback_##k(void* arg) {                                      \
    (void)arg;                                                                                     \
    return _quibbit_line_tracer_mode_callback(k);                                                  \
  }                                                                                                \
  int32_t _quibbit_board_forward_callback_##k(void* arg) {                                         \
    (void)arg;                                                                                     \
    return _quibbit_board_forward_callback(k);                                                     \
  }                                                                                                \
  int32_t _quibbit_board_left_callback_##k(void* arg) {                                            \
    (void)arg;                                                                                     \
    return _quibbit_board_left_callback(k);                                                        \
  }                                                                                                \
  int32_t _quibbit_board_right_callback_##k(void* arg) {                                           \
    (void)arg;                                                                                     \
    return _quibbit_board_right_callback(k);                                                       \
  }

// The argument has to be a bare digit, because it is pasted into names as well as used as a value.
// With 3, the read function becomes _quibbit_read_3, and its call becomes _robot_group_read(0, 3,
// device_id). The mode and board functions name their slot's callbacks before the macro defines
// them, so those callbacks need an earlier declaration. One more slot takes a further line here, a
// further entry in SLOT_HANDLES and a larger QUIBBIT_SLOT_COUNT; an entry left out of the array
// would still compile, but would hold none of the slot's functions.
VANTLE_QUIBBIT_DEFINE_SLOT(0)
VANTLE_QUIBBIT_DEFINE_SLOT(1)
VANTLE_QUIBBIT_DEFINE_SLOT(2)
VANTLE_QUIBBIT_DEFINE_SLOT(3)
VANTLE_QUIBBIT_DEFINE_SLOT(4)
VANTLE_QUIBBIT_DEFINE_SLOT(5)
VANTLE_QUIBBIT_DEFINE_SLOT(6)
VANTLE_QUIBBIT_DEFINE_SLOT(7)
VANTLE_QUIBBIT_DEFINE_SLOT(8)
VANTLE_QUIBBIT_DEFINE_SLOT(9)

#undef VANTLE_QUIBBIT_DEFINE_SLOT

namespace {

// Designated initializers: the compiler refuses a member out of the handle's order.
// clang-format off
#define VANTLE_QUIBBIT_SLOT_HANDLE(k)                    \
  Quibbit {                                              \
    .get_name = _quibbit_get_name_##k,                   \
    .set_name = _quibbit_set_name_##k,                   \
    .get_id = _quibbit_get_id_##k,                       \
    .get_index = _quibbit_get_index_##k,                 \
    .e = _quibbit_e_##k,                                 \
    .read = _quibbit_read_##k,                           \
    .read_at = _quibbit_read_at_##k,                     \
    .read_array = _quibbit_read_array_##k,               \
    .read_float = _quibbit_read_float_##k,               \
    .read_float_at = _quibbit_read_float_at_##k,         \
    .read_float_array = _quibbit_read_float_array_##k,   \
    .write = _quibbit_write_##k,                         \
    .write_at = _quibbit_write_at_##k,                   \
    .write_array = _quibbit_write_array_##k,             \
    .write_float = _quibbit_write_float_##k,             \
    .write_float_at = _quibbit_write_float_at_##k,       \
    .write_float_array = _quibbit_write_float_array_##k, \
    .reset = _quibbit_reset_##k,                         \
    .dispose = _quibbit_dispose_##k,                     \
    .wheels = _quibbit_wheels_##k,                       \
    .left_wheel = _quibbit_left_wheel_##k,               \
    .right_wheel = _quibbit_right_wheel_##k,             \
    .stop = _quibbit_stop_##k,                           \
    .line_tracer_mode = _quibbit_line_tracer_mode_##k,   \
    .line_tracer_speed = _quibbit_line_tracer_speed_##k, \
    .board_forward = _quibbit_board_forward_##k,         \
    .board_left = _quibbit_board_left_##k,               \
    .board_right = _quibbit_board_right_##k,             \
    .leds = _quibbit_leds_##k,                           \
    .left_led = _quibbit_left_led_##k,                   \
    .right_led = _quibbit_right_led_##k,                 \
    .beep = _quibbit_beep_##k,                           \
    .buzzer = _quibbit_buzzer_##k,                       \
    .tempo = _quibbit_tempo_##k,                         \
    .pitch = _quibbit_pitch_##k,                         \
    .note = _quibbit_note_##k,                           \
    .io_mode_a = _quibbit_io_mode_a_##k,                 \
    .io_mode_b = _quibbit_io_mode_b_##k,                 \
    .output_a = _quibbit_output_a_##k,                   \
    .output_b = _quibbit_output_b_##k,                   \
    .signal_strength = _quibbit_signal_strength_##k,     \
    .left_proximity = _quibbit_left_proximity_##k,       \
    .right_proximity = _quibbit_right_proximity_##k,     \
    .left_floor = _quibbit_left_floor_##k,               \
    .right_floor = _quibbit_right_floor_##k,             \
    .acceleration_x = _quibbit_acceleration_x_##k,       \
    .acceleration_y = _quibbit_acceleration_y_##k,       \
    .acceleration_z = _quibbit_acceleration_z_##k,       \
    .light = _quibbit_light_##k,                         \
    .temperature = _quibbit_temperature_##k,             \
    .input_a = _quibbit_input_a_##k,                     \
    .input_b = _quibbit_input_b_##k,                     \
  }
// clang-format on

constexpr Quibbit SLOT_HANDLES[QUIBBIT_SLOT_COUNT] = {
    VANTLE_QUIBBIT_SLOT_HANDLE(0), VANTLE_QUIBBIT_SLOT_HANDLE(1), VANTLE_QUIBBIT_SLOT_HANDLE(2),
    VANTLE_QUIBBIT_SLOT_HANDLE(3), VANTLE_QUIBBIT_SLOT_HANDLE(4), VANTLE_QUIBBIT_SLOT_HANDLE(5),
    VANTLE_QUIBBIT_SLOT_HANDLE(6), VANTLE_QUIBBIT_SLOT_HANDLE(7), VANTLE_QUIBBIT_SLOT_HANDLE(8),
    VANTLE_QUIBBIT_SLOT_HANDLE(9),
};

#undef VANTLE_QUIBBIT_SLOT_HANDLE

}  // namespace

// Turns a slot number into a working handle by copying the ready-made entry over the caller's
// object. The whole structure is assigned, so whatever the object held before is replaced, and a
// handle may be filled again for a different slot. A result of 1 means filled; 0 means refused,
// with the object left as it was. Only the slot's range is checked, not whether a robot is there:
// filling for slot 4 succeeds with no robot in it. The object stays the caller's, as its address
// is not kept.
int32_t _quibbit_handle_fill(Quibbit* handle, int32_t slot) {
  // Both tests must come before the copy, which dereferences the pointer and indexes the array.
  // The upper bound is the same constant that sizes SLOT_HANDLES, so the two cannot drift apart.
  // The comparison is >= because slots count from zero: with ten slots, 9 picks the last entry and
  // 10 is already outside. The lower bound matters as well, since the slot is signed and a
  // negative result from a failed creation could be passed straight in.
  if (handle == nullptr || slot < 0 || slot >= QUIBBIT_SLOT_COUNT) return 0;
  *handle = SLOT_HANDLES[slot];
  // The copy is a plain assignment of one structure to another and has no failure of its own, so
  // success depends on the checks above alone. The filled handle does not refer back to the table
  // entry; it holds the same function pointers, and changing a member in it affects neither
  // SLOT_HANDLES nor other handles for that slot.
  return 1;
}

// The handle is allocated before the robot is created, so that a failed allocation leaves no
// robot behind without a handle to reach it.
Quibbit* quibbit_create_port(const char* port_name) {
  // A full group is turned away before anything is allocated, so this exit has nothing to release.
  // The zero names the same group that the slot functions pass as their first argument, which
  // makes the count cover the robots they address. With ten slots, a count of 9 goes on and a
  // count of 10 returns null. Passing this test reserves nothing: it spares needless work, and the
  // slot is settled only by the creation call further down.
  if (_robot_group_count_robots(0) >= QUIBBIT_SLOT_COUNT) return nullptr;
  // The nothrow form reports exhausted memory as a null pointer instead of throwing
  // std::bad_alloc, so the caller learns of it in the same way as of the other failures. The empty
  // parentheses also matter: they value-initialize the structure, so its members hold no
  // indeterminate pointers during the time between this line and the fill. The object is not
  // usable as a handle yet, because which functions belong in it depends on a slot that is still
  // unknown.
  Quibbit* handle = new (std::nothrow) Quibbit();
  // Without this test, the lack of memory would show up only in the fill, which refuses a null
  // handle, and by then the robot would already have been created. Leaving here means the port has
  // not been touched and no slot has been taken, so a caller can simply try again later.
  if (handle == nullptr) return nullptr;
  // The limit is checked again where the slot is taken: creations on other threads may have
  // taken the last slots since the look above.
  const int32_t slot = _quibbit_create_in_slot(port_name, QUIBBIT_SLOT_COUNT);
  // The order of the two conditions carries the logic. A negative slot means that creation failed,
  // and || then skips the fill, so no entry is looked up for a robot that does not exist. For a
  // slot of zero or more, the fill runs as part of the test, and this is the place where the
  // handle gets its functions. If creation returns 2, for example, the handle receives the
  // functions ending in _2 and the condition is false, so control passes to the final return.
  if (slot < 0 || _quibbit_handle_fill(handle, slot) == 0) {
    // The handle has not been given to anyone at this point, so this function is still its owner
    // and must free it, or each failed creation would leak one structure. Plain delete is the
    // right partner for the nothrow new, which differs only in how it reports failure. Deleting
    // the structure frees memory and nothing else: its members are function pointers, and none of
    // them is called.
    delete handle;
    // The pointer just deleted must not leave the function, hence the explicit null. It is the
    // same answer as for a full group and for exhausted memory, so a caller can tell that there is
    // no handle but not why. Code that needs to know the reason has to find it out in another way.
    return nullptr;
  }
  // Ownership of the structure passes to the caller with this return. It must not be taken for the
  // robot itself: the functions in it reach the robot by slot number and are not told the handle's
  // address. A copy of the structure therefore works just like the first one, and calling dispose
  // through it passes on only the slot number, which leaves the structure's own memory allocated.
  // Two handles for one slot act on the same robot.
  return handle;
}

// Creates a robot for callers that have no particular port to name. All the work is left to
// quibbit_create_port, so the slot limit, the null result on failure and the ownership of the
// returned handle are the same for both functions, and a change to the creation steps has to be
// made in one place only.
Quibbit* quibbit_create() {
  // The null port name stands for "none given" and is not inspected on the way:
  // quibbit_create_port hands it unchanged to _quibbit_create_in_slot. Any code added in between
  // that reads the name, to log or compare it for instance, has to allow for null first, because
  // every call made through this function brings one.
  return quibbit_create_port(nullptr);
}

}  // namespace vantle

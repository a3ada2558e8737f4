// The slot forwarders behind the handles: all 560 exist with the handle members' signatures (a
// compile-time check written out per slot), a handle filled for slot k holds slot k's
// forwarders, and every member of it, every slot evaluator and every free function acts on the
// robot of its slot and on no other (checked on ten bare robots).
#include "vantle/quibbit/quibbit_handles.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "support/bare_quibbit.hpp"

namespace vantle::test {
namespace {

// The 52 handle members in order, for slot k.
// clang-format off
#define HANDLE_MEMBERS(X, k)                                                                  \
  X(get_name, k) X(set_name, k) X(get_id, k) X(get_index, k) X(e, k) X(read, k) X(read_at, k) \
  X(read_array, k) X(read_float, k) X(read_float_at, k) X(read_float_array, k) X(write, k)    \
  X(write_at, k) X(write_array, k) X(write_float, k) X(write_float_at, k)                     \
  X(write_float_array, k) X(reset, k) X(dispose, k) X(wheels, k) X(left_wheel, k)             \
  X(right_wheel, k) X(stop, k) X(line_tracer_mode, k) X(line_tracer_speed, k)                 \
  X(board_forward, k) X(board_left, k) X(board_right, k) X(leds, k) X(left_led, k)            \
  X(right_led, k) X(beep, k) X(buzzer, k) X(tempo, k) X(pitch, k) X(note, k) X(io_mode_a, k)  \
  X(io_mode_b, k) X(output_a, k) X(output_b, k) X(signal_strength, k) X(left_proximity, k)    \
  X(right_proximity, k) X(left_floor, k) X(right_floor, k) X(acceleration_x, k)               \
  X(acceleration_y, k) X(acceleration_z, k) X(light, k) X(temperature, k) X(input_a, k)       \
  X(input_b, k)
// clang-format on

#define SAME_TYPE_AS_MEMBER(member, k)                                                         \
  static_assert(std::is_same_v<decltype(&_quibbit_##member##_##k), decltype(Quibbit::member)>, \
                #member " of slot " #k);

// With the 52 members checked by SAME_TYPE_AS_MEMBER, these four evaluators bring a slot to 56
// checked functions, and ten slots to 560. is_same_v asks for the exact type, so a function that
// merely converts to Evaluator fails the build.
#define EVALUATORS_HAVE_THE_EVALUATOR_TYPE(k)                                                  \
  static_assert(std::is_same_v<decltype(&_quibbit_line_tracer_mode_callback_##k), Evaluator>); \
  static_assert(std::is_same_v<decltype(&_quibbit_board_forward_callback_##k), Evaluator>);    \
  static_assert(std::is_same_v<decltype(&_quibbit_board_left_callback_##k), Evaluator>);       \
  static_assert(std::is_same_v<decltype(&_quibbit_board_right_callback_##k), Evaluator>);

// The slot number is pasted into the function names, so k must be a plain digit: get_name with 3
// becomes _quibbit_get_name_3. A loop variable or an expression cannot be used here.
#define CHECK_SLOT_TYPES(k) \
  HANDLE_MEMBERS(SAME_TYPE_AS_MEMBER, k) EVALUATORS_HAVE_THE_EVALUATOR_TYPE(k)

// One line per slot, written by hand because the preprocessor cannot loop. Nothing ties these
// lines to QUIBBIT_SLOT_COUNT, so a further slot needs its own line here, in MATCHES and in
// SLOT_EVALUATORS.
CHECK_SLOT_TYPES(0)
CHECK_SLOT_TYPES(1)
CHECK_SLOT_TYPES(2)
CHECK_SLOT_TYPES(3)
CHECK_SLOT_TYPES(4)
CHECK_SLOT_TYPES(5)
CHECK_SLOT_TYPES(6)
CHECK_SLOT_TYPES(7)
CHECK_SLOT_TYPES(8)
CHECK_SLOT_TYPES(9)

static_assert(sizeof(Quibbit) == 52 * sizeof(void (*)()));
// The size check alone would accept members in another order. These two offsets pin wheels as the
// twentieth pointer and input_b as the last, so inserting or moving a member across either point
// breaks the build.
static_assert(offsetof(Quibbit, wheels) == 19 * sizeof(void (*)()));
static_assert(offsetof(Quibbit, input_b) == 51 * sizeof(void (*)()));

// Counts the handle members equal to slot k's forwarders.
#define COUNT_IF_FORWARDER(member, k) matches += handle.member == &_quibbit_##member##_##k ? 1 : 0;
// COUNT_IF_FORWARDER refers to the names handle and matches, so the lambda must declare both under
// exactly these names. It captures nothing, which is what lets it convert to the plain function
// pointer MatchCounter. A result of 52 means that every member matched; a lower one tells how many
// are bound correctly.
#define SLOT_FORWARDER_MATCHES(k)         \
  [](const Quibbit& handle) {             \
    int32_t matches = 0;                  \
    HANDLE_MEMBERS(COUNT_IF_FORWARDER, k) \
    return matches;                       \
  }

using MatchCounter = int32_t (*)(const Quibbit&);
// Indexed by slot: entry k compares a handle with the forwarders of slot k, so the order of the
// entries matters.
const MatchCounter MATCHES[QUIBBIT_SLOT_COUNT] = {
    SLOT_FORWARDER_MATCHES(0), SLOT_FORWARDER_MATCHES(1), SLOT_FORWARDER_MATCHES(2),
    SLOT_FORWARDER_MATCHES(3), SLOT_FORWARDER_MATCHES(4), SLOT_FORWARDER_MATCHES(5),
    SLOT_FORWARDER_MATCHES(6), SLOT_FORWARDER_MATCHES(7), SLOT_FORWARDER_MATCHES(8),
    SLOT_FORWARDER_MATCHES(9)};

// Expands to a braced list in slot order, so that element k of an array built from it is the
// evaluator of slot k. The name is pasted between the prefix and the digit: board_left_callback
// gives _quibbit_board_left_callback_0 up to _9.
#define SLOT_EVALUATORS(name)                                                               \
  {                                                                                         \
    _quibbit_##name##_0, _quibbit_##name##_1, _quibbit_##name##_2, _quibbit_##name##_3,     \
        _quibbit_##name##_4, _quibbit_##name##_5, _quibbit_##name##_6, _quibbit_##name##_7, \
        _quibbit_##name##_8, _quibbit_##name##_9                                            \
  }

// These arrays let a test pick the evaluator by a run-time slot number, which the numbered
// function names alone do not allow.
const Evaluator LINE_TRACER_EVALUATORS[] = SLOT_EVALUATORS(line_tracer_mode_callback);
const Evaluator FORWARD_EVALUATORS[] = SLOT_EVALUATORS(board_forward_callback);
const Evaluator LEFT_EVALUATORS[] = SLOT_EVALUATORS(board_left_callback);
const Evaluator RIGHT_EVALUATORS[] = SLOT_EVALUATORS(board_right_callback);

// The free functions, gathered as a handle of slot 0 (there is no free get_index).
const Quibbit FREE_FUNCTIONS = {
    .get_name = quibbit_get_name,
    .set_name = quibbit_set_name,
    .get_id = quibbit_get_id,
    .get_index = +[]() -> int32_t { return 0; },
    .e = quibbit_e,
    .read = quibbit_read,
    .read_at = quibbit_read_at,
    .read_array = quibbit_read_array,
    .read_float = quibbit_read_float,
    .read_float_at = quibbit_read_float_at,
    .read_float_array = quibbit_read_float_array,
    .write = quibbit_write,
    .write_at = quibbit_write_at,
    .write_array = quibbit_write_array,
    .write_float = quibbit_write_float,
    .write_float_at = quibbit_write_float_at,
    .write_float_array = quibbit_write_float_array,
    .reset = quibbit_reset,
    .dispose = quibbit_dispose,
    .wheels = quibbit_wheels,
    .left_wheel = quibbit_left_wheel,
    .right_wheel = quibbit_right_wheel,
    .stop = quibbit_stop,
    .line_tracer_mode = quibbit_line_tracer_mode,
    .line_tracer_speed = quibbit_line_tracer_speed,
    .board_forward = quibbit_board_forward,
    .board_left = quibbit_board_left,
    .board_right = quibbit_board_right,
    .leds = quibbit_leds,
    .left_led = quibbit_left_led,
    .right_led = quibbit_right_led,
    .beep = quibbit_beep,
    .buzzer = quibbit_buzzer,
    .tempo = quibbit_tempo,
    .pitch = quibbit_pitch,
    .note = quibbit_note,
    .io_mode_a = quibbit_io_mode_a,
    .io_mode_b = quibbit_io_mode_b,
    .output_a = quibbit_output_a,
    .output_b = quibbit_output_b,
    .signal_strength = quibbit_signal_strength,
    .left_proximity = quibbit_left_proximity,
    .right_proximity = quibbit_right_proximity,
    .left_floor = quibbit_left_floor,
    .right_floor = quibbit_right_floor,
    .acceleration_x = quibbit_acceleration_x,
    .acceleration_y = quibbit_acceleration_y,
    .acceleration_z = quibbit_acceleration_z,
    .light = quibbit_light,
    .temperature = quibbit_temperature,
    .input_a = quibbit_input_a,
    .input_b = quibbit_input_b,
};

// Everything about a robot that a member could change.
std::vector<double> fingerprint(BareQuibbit* robot) {
  // Everything is converted to double so that one vector comparison covers integers, floats and
  // characters alike. Two prints of the same robot line up position by position, since the devices
  // are walked in the same order each time.
  std::vector<double> print;
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    const Device* device = robot->devices[i];
    for (int32_t k = 0; k < device->length; ++k) print.push_back(device->values[k].load());
    // The event and write marks are taken along with the values, so a stray write can show even
    // when it stores the value that was already there.
    print.push_back(device->e.load());
    print.push_back(device->pending_e.load());
    print.push_back(device->written.load());
  }
  print.push_back(robot->tempo.load());
  print.push_back(robot->board_state.load());
  print.push_back(robot->board_count.load());
  // The name goes last because its length varies: a longer or shorter name changes only the tail
  // and the size of the print, not the positions before it. A null name adds nothing.
  for (const char* c = robot->name; c != nullptr && *c != '\0'; ++c) print.push_back(*c);
  return print;
}

// A sensor value that tells the robots apart.
int32_t sensor_value(int32_t slot, int32_t index) {
  // For one and the same device, neighbouring slots differ by 20: index 16 gives 16 on slot 0, 36
  // on slot 1 and 196 on slot 9. A getter that reads the wrong robot therefore returns a wrong
  // number.
  return slot * 20 + index;
}

// A case receives the handle and also the robot expected behind it. Checking a write on the robot
// itself matters, because a write and a read forwarder bound to the same wrong slot would still
// agree with each other.
struct MemberCase {
  const char* name;
  // Calls the member(s) of the handle for slot k and checks what they give and leave on robot k.
  std::function<void(const Quibbit& h, BareQuibbit* robot, int32_t k)> run;
};

int32_t read_device(BareQuibbit* robot, int32_t index) {
  return bare_read(robot, index);
}

// The list is built once and shared by all slots. Its cases run in order on one robot with no
// clean-up in between, so each case starts from what the previous ones left and has to use values
// that differ from theirs.
const std::vector<MemberCase>& member_cases() {
  // The getters come first: later cases put into and reset the robot's sensors.
  static const std::vector<MemberCase> cases = {
      {"sensor getters",
       [](const Quibbit& h, BareQuibbit*, int32_t k) {
         // These values were put and latched by SetUp. They still stand here because no other case
         // has yet run on robot k.
         EXPECT_EQ(h.signal_strength(), sensor_value(k, QUIBBIT_INDEX_SIGNAL_STRENGTH));
         EXPECT_EQ(h.left_proximity(), sensor_value(k, QUIBBIT_INDEX_LEFT_PROXIMITY));
         EXPECT_EQ(h.right_proximity(), sensor_value(k, QUIBBIT_INDEX_RIGHT_PROXIMITY));
         EXPECT_EQ(h.left_floor(), sensor_value(k, QUIBBIT_INDEX_LEFT_FLOOR));
         EXPECT_EQ(h.right_floor(), sensor_value(k, QUIBBIT_INDEX_RIGHT_FLOOR));
         EXPECT_EQ(h.acceleration_x(), sensor_value(k, QUIBBIT_INDEX_ACCELERATION));
         // Acceleration is one device with three elements, and SetUp puts the base value plus the
         // element number into each. On slot 2 with device index i the axes read 40 + i, 41 + i
         // and 42 + i.
         EXPECT_EQ(h.acceleration_y(), sensor_value(k, QUIBBIT_INDEX_ACCELERATION) + 1);
         EXPECT_EQ(h.acceleration_z(), sensor_value(k, QUIBBIT_INDEX_ACCELERATION) + 2);
         EXPECT_EQ(h.light(), sensor_value(k, QUIBBIT_INDEX_LIGHT));
         EXPECT_EQ(h.temperature(), sensor_value(k, QUIBBIT_INDEX_TEMPERATURE));
         EXPECT_EQ(h.input_a(), sensor_value(k, QUIBBIT_INDEX_INPUT_A));
         EXPECT_EQ(h.input_b(), sensor_value(k, QUIBBIT_INDEX_INPUT_B));
       }},
      {"get_index", [](const Quibbit& h, BareQuibbit*, int32_t k) { EXPECT_EQ(h.get_index(), k); }},
      {"get_id",
       [](const Quibbit& h, BareQuibbit*, int32_t) { EXPECT_EQ(h.get_id(), _quibbit_get_id()); }},
      {"set_name, get_name",
       [](const Quibbit& h, BareQuibbit*, int32_t k) {
         // The slot number is part of the name, so no two robots are given the same one: slot 3
         // becomes "Robot3".
         const std::string name = "Robot" + std::to_string(k);
         h.set_name(name.c_str());
         EXPECT_EQ(std::string(h.get_name()), name);
       }},
      {"write, read",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // The value is read back twice: through the handle, which tests the read forwarder, and
         // directly from the robot, which proves that the write reached slot k.
         EXPECT_EQ(h.write(QUIBBIT_LEFT_LED, 3), 1);
         EXPECT_EQ(h.read(QUIBBIT_LEFT_LED), 3);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_LED), 3);
       }},
      {"write_at, read_at",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         EXPECT_EQ(h.write_at(QUIBBIT_RIGHT_LED, 0, 4), 1);
         EXPECT_EQ(h.read_at(QUIBBIT_RIGHT_LED, 0), 4);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_LED), 4);
       }},
      {"write_array, read_array",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         const int32_t values[1] = {5};
         // Starts at zero so that the 5 expected below can only have come from read_array.
         int32_t out[1] = {0};
         EXPECT_EQ(h.write_array(QUIBBIT_NOTE, values, 1), 1);
         EXPECT_EQ(h.read_array(QUIBBIT_NOTE, out, 1), 1);
         EXPECT_EQ(out[0], 5);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_NOTE), 5);
       }},
      {"write_float, read_float",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // The float cases use fractions that binary floating point holds exactly, so plain
         // equality is valid, and a path that went through an integer would lose the .5 and fail.
         EXPECT_EQ(h.write_float(QUIBBIT_BUZZER, 123.5f), 1);
         EXPECT_EQ(h.read_float(QUIBBIT_BUZZER), 123.5f);
         EXPECT_EQ(bare_read_float(robot, QUIBBIT_INDEX_BUZZER), 123.5f);
       }},
      {"write_float_at, read_float_at",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // Differs from the 123.5 left by the previous case; otherwise a write_float_at that did
         // nothing would pass.
         EXPECT_EQ(h.write_float_at(QUIBBIT_BUZZER, 0, 99.5f), 1);
         EXPECT_EQ(h.read_float_at(QUIBBIT_BUZZER, 0), 99.5f);
         EXPECT_EQ(bare_read_float(robot, QUIBBIT_INDEX_BUZZER), 99.5f);
       }},
      {"write_float_array, read_float_array",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         const float values[1] = {12.25f};
         float out[1] = {0.0f};
         EXPECT_EQ(h.write_float_array(QUIBBIT_BUZZER, values, 1), 1);
         EXPECT_EQ(h.read_float_array(QUIBBIT_BUZZER, out, 1), 1);
         EXPECT_EQ(out[0], 12.25f);
         EXPECT_EQ(bare_read_float(robot, QUIBBIT_INDEX_BUZZER), 12.25f);
       }},
      {"e",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // An event lasts for one latch. The first latch publishes the new value and e gives 1;
         // the second finds nothing newly put and e falls back to 0.
         bare_put(robot, QUIBBIT_INDEX_LIGHT, 7);
         bare_latch_sensory(robot);
         EXPECT_EQ(h.e(QUIBBIT_LIGHT), 1);
         bare_latch_sensory(robot);
         EXPECT_EQ(h.e(QUIBBIT_LIGHT), 0);
       }},
      {"reset",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // A non-zero value is written first, so that the 0 read afterwards shows the reset at
         // work.
         h.write(QUIBBIT_LEFT_LED, 6);
         h.reset();
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_LED), 0);
       }},
      {"wheels",
       [](const Quibbit& h, BareQuibbit* robot, int32_t k) {
         // Opposite signs reveal swapped arguments, and k + 1 keeps slot 0 away from zero. Slot 3
         // sends 4 and -4.
         h.wheels(k + 1, -(k + 1));
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), k + 1);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), -(k + 1));
       }},
      {"left_wheel, right_wheel",
       [](const Quibbit& h, BareQuibbit* robot, int32_t k) {
         // Offsets of 10 and 20 keep the two wheels apart and differ from what the wheels case
         // left: slot 9 goes from 10 and -10 to 19 and 29.
         h.left_wheel(k + 10);
         h.right_wheel(k + 20);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), k + 10);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), k + 20);
       }},
      {"stop",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.wheels(30, 30);
         h.stop();
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), 0);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), 0);
       }},
      {"line_tracer_mode, line_tracer_speed",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // Mode 2 returns at once. The manoeuvre modes, 4 to 7 and 11 to 14 in the table of
         // quibbit_line_tracer_test.cpp, wait for a report from the robot, which nothing here
         // would send.
         h.line_tracer_mode(2);
         h.line_tracer_speed(3);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LINE_TRACER_MODE), 2);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LINE_TRACER_SPEED), 3);
       }},
      // The runner is not cycling, so the board moves return once started.
      {"board_forward",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.board_forward();
         EXPECT_EQ(robot->board_state.load(), 1);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), 45);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), 45);
       }},
      {"board_left",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // The forward case left both wheels at 45, so the left wheel has to change sign here; in
         // the case after this one both wheels do.
         h.board_left();
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), -45);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), 45);
       }},
      {"board_right",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.board_right();
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_WHEEL), 45);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_WHEEL), -45);
       }},
      {"leds, left_led, right_led",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         // Four different values are used so that the single-LED calls cannot pass on what leds
         // left behind.
         h.leds(1, 2);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_LED), 1);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_LED), 2);
         h.left_led(3);
         h.right_led(4);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_LEFT_LED), 3);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_RIGHT_LED), 4);
       }},
      {"beep",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.beep();
         // The beep is judged by the write marks of the two devices and not by the values it
         // leaves in them.
         EXPECT_EQ(bare_written(robot, QUIBBIT_INDEX_BUZZER), 1);
         EXPECT_EQ(bare_written(robot, QUIBBIT_INDEX_NOTE), 1);
       }},
      {"buzzer",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.buzzer(500);
         EXPECT_EQ(bare_read_float(robot, QUIBBIT_INDEX_BUZZER), 500.0f);
       }},
      {"tempo, pitch",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.tempo(90);
         h.pitch(30);
         // The tempo is kept in the robot and not in a device, so it is read from there; pitch
         // ends up in the note device.
         EXPECT_EQ(robot->tempo.load(), 90.0);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_NOTE), 30);
       }},
      {"note",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.note(20, 0.01);
         // When note returns, the device holds 0 again and not 20, so the write mark is what shows
         // that it was used. The 0 is also telling, because the pitch case had left 30.
         EXPECT_EQ(bare_written(robot, QUIBBIT_INDEX_NOTE), 1);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_NOTE), 0);
       }},
      {"io modes and outputs",
       [](const Quibbit& h, BareQuibbit* robot, int32_t) {
         h.io_mode_a(2);
         h.io_mode_b(3);
         h.output_a(100);
         h.output_b(200);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_IO_MODE_A), 2);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_IO_MODE_B), 3);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_OUTPUT_A), 100);
         EXPECT_EQ(read_device(robot, QUIBBIT_INDEX_OUTPUT_B), 200);
       }},
  };
  return cases;
}

// Fills all ten slots with robots before each test. With every slot occupied, a call that goes to
// the wrong slot lands on a robot whose change can be seen, instead of finding an empty slot.
class QuibbitSlotBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t k = 0; k < QUIBBIT_SLOT_COUNT; ++k) {
      robots_[k] = bare_quibbit_create();
      // The tests use robots_[k] as the robot of slot k, so creation must hand out the slots in
      // order from 0. This holds only if the slots were free beforehand, which TearDown provides
      // for the next test.
      ASSERT_EQ(robots_[k]->index, k);
      for (int32_t i = QUIBBIT_FIRST_SENSORY_DEVICE; i < QUIBBIT_DEVICE_COUNT; ++i) {
        Device* device = robots_[k]->devices[i];
        for (int32_t e = 0; e < device->length; ++e)
          _device_put_at(device, e, sensor_value(k, i) + e);
      }
      // The first latch publishes the values put above together with their events. The second,
      // with nothing newly put, clears the events and leaves the values, so the tests start
      // without a fresh event.
      bare_latch_sensory(robots_[k]);
      bare_latch_sensory(robots_[k]);
    }
  }
  void TearDown() override { dispose_all(); }

  // Runs every member case through the handle for slot k, checking after each one that the
  // other nine robots are untouched.
  void expect_members_act_on_their_slot_only(const Quibbit& handle, int32_t k) {
    for (const MemberCase& c : member_cases()) {
      SCOPED_TRACE(c.name);
      // Taken anew before each case, so a change to a foreign robot is reported under the case
      // that caused it and not again under all later ones.
      std::vector<std::vector<double>> before;
      for (BareQuibbit* robot : robots_) before.push_back(fingerprint(robot));
      c.run(handle, robots_[k], k);
      for (int32_t j = 0; j < QUIBBIT_SLOT_COUNT; ++j) {
        // Robot k is meant to change; its state is checked by the case itself.
        if (j == k) continue;
        EXPECT_EQ(fingerprint(robots_[j]), before[j]) << "robot " << j << " changed";
      }
    }
  }

  BareQuibbit* robots_[QUIBBIT_SLOT_COUNT] = {};
};

TEST_F(QuibbitSlotBinding, HandleOfEachSlotHoldsThatSlotsForwarders) {
  for (int32_t k = 0; k < QUIBBIT_SLOT_COUNT; ++k) {
    SCOPED_TRACE(k);
    Quibbit handle{};
    ASSERT_EQ(_quibbit_handle_fill(&handle, k), 1);
    // Handle k is compared with the forwarders of slot k, and all 52 members must match, so a
    // single member bound to another slot gives 51.
    EXPECT_EQ(MATCHES[k](handle), 52);
  }
  // The two slot numbers just outside the range are refused with 0, and the handle keeps the nulls
  // it was initialised with. A null handle is refused in the same way.
  Quibbit untouched{};
  EXPECT_EQ(_quibbit_handle_fill(&untouched, -1), 0);
  EXPECT_EQ(_quibbit_handle_fill(&untouched, QUIBBIT_SLOT_COUNT), 0);
  EXPECT_TRUE(untouched.wheels == nullptr);
  EXPECT_EQ(_quibbit_handle_fill(nullptr, 0), 0);
}

// One set of robots serves all ten rounds. Robot k still has its SetUp sensor values when its turn
// comes, precisely because the earlier rounds must not have touched it.
TEST_F(QuibbitSlotBinding, EveryMemberActsOnItsSlotsRobotOnly) {
  for (int32_t k = 0; k < QUIBBIT_SLOT_COUNT; ++k) {
    SCOPED_TRACE(testing::Message() << "slot " << k);
    Quibbit handle{};
    ASSERT_EQ(_quibbit_handle_fill(&handle, k), 1);
    expect_members_act_on_their_slot_only(handle, k);
  }
}

// The free functions go through the same cases as a filled handle, with robot 0 as the target and
// the other nine watched for changes.
TEST_F(QuibbitSlotBinding, FreeFunctionsActOnSlotZero) {
  expect_members_act_on_their_slot_only(FREE_FUNCTIONS, 0);
}

TEST_F(QuibbitSlotBinding, SlotEvaluatorsRunTheirSlotsMachines) {
  for (int32_t k = 0; k < QUIBBIT_SLOT_COUNT; ++k) {
    SCOPED_TRACE(k);
    // Wraps round at the end, so slot 9 is paired with slot 0.
    const int32_t other = (k + 1) % QUIBBIT_SLOT_COUNT;
    // Only robot k reports the end of a manoeuvre.
    bare_put(robots_[k], QUIBBIT_INDEX_LINE_TRACER_STATE, 0x40);
    bare_latch_sensory(robots_[k]);
    EXPECT_EQ(LINE_TRACER_EVALUATORS[k](nullptr), 1);
    // This latch is needed in the last round: robot 0 reported 0x40 in the first one, and its
    // event would otherwise still stand and make its evaluator return 1. The latch drops the
    // event, and the value alone does not count as an end.
    bare_latch_sensory(robots_[other]);
    EXPECT_EQ(LINE_TRACER_EVALUATORS[other](&robots_), 0);
    // Each board machine advances robot k only; the argument is ignored.
    for (const Evaluator* evaluators : {FORWARD_EVALUATORS, LEFT_EVALUATORS, RIGHT_EVALUATORS}) {
      // All robots are set back before each of the three machines, since the previous one has
      // moved robot k on to state 2.
      for (BareQuibbit* robot : robots_) {
        robot->board_state.store(1);
        robot->board_count.store(2);
      }
      // From this state and count one call takes the machine from state 1 to 2 without finishing
      // it, hence the 0. The other nine must still be in state 1.
      EXPECT_EQ(evaluators[k](&robots_), 0);
      for (int32_t j = 0; j < QUIBBIT_SLOT_COUNT; ++j) {
        EXPECT_EQ(robots_[j]->board_state.load(), j == k ? 2 : 1) << "robot " << j;
      }
    }
  }
}

TEST_F(QuibbitSlotBinding, ConstantsNameTheTableDevices) {
  // Listed in the order of the device table, because the loop below pairs them by position. A new
  // device has to be inserted at its table position: an entry left out shifts those after it and
  // leaves a zero at the end.
  const int32_t ids[QUIBBIT_DEVICE_COUNT] = {QUIBBIT_LEFT_WHEEL,
                                             QUIBBIT_RIGHT_WHEEL,
                                             QUIBBIT_BUZZER,
                                             QUIBBIT_OUTPUT_A,
                                             QUIBBIT_OUTPUT_B,
                                             QUIBBIT_TOPOLOGY,
                                             QUIBBIT_LEFT_LED,
                                             QUIBBIT_RIGHT_LED,
                                             QUIBBIT_NOTE,
                                             QUIBBIT_LINE_TRACER_MODE,
                                             QUIBBIT_LINE_TRACER_SPEED,
                                             QUIBBIT_IO_MODE_A,
                                             QUIBBIT_IO_MODE_B,
                                             QUIBBIT_CONFIG_PROXIMITY,
                                             QUIBBIT_CONFIG_GRAVITY,
                                             QUIBBIT_CONFIG_BAND_WIDTH,
                                             QUIBBIT_SIGNAL_STRENGTH,
                                             QUIBBIT_LEFT_PROXIMITY,
                                             QUIBBIT_RIGHT_PROXIMITY,
                                             QUIBBIT_LEFT_FLOOR,
                                             QUIBBIT_RIGHT_FLOOR,
                                             QUIBBIT_ACCELERATION,
                                             QUIBBIT_LIGHT,
                                             QUIBBIT_TEMPERATURE,
                                             QUIBBIT_INPUT_A,
                                             QUIBBIT_INPUT_B,
                                             QUIBBIT_LINE_TRACER_STATE};
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    // Adds the table's device name to a failure message, which would otherwise show only two
    // numbers.
    SCOPED_TRACE(QUIBBIT_DEVICE_TABLE[i].name);
    EXPECT_EQ(ids[i], QUIBBIT_DEVICE_TABLE[i].id);
  }
}

}  // namespace
}  // namespace vantle::test

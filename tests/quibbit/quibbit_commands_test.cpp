// The Quibbit commands on a bare robot: the writes each command makes, in order and with the
// values given, and the device values they leave; the tempo rule; the getters; an empty slot.
#include "vantle/quibbit/quibbit_commands.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace vantle::test {
namespace {

// Checks the commands from two sides: the write journal shows what a command asked for, and the
// device shows what was kept after its bounds were applied. In the main table a case gets a new
// robot, runs its setup, starts the journal and only then runs the action, so writes from the
// setup are not counted. Getters are fed by puts instead of writes, and the empty slot test uses
// one real robot as a witness that nothing reached it. Truncation is also tested alone, since
// commands for integer devices turn their double arguments into integers before writing.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

constexpr int32_t LW = QUIBBIT_INDEX_LEFT_WHEEL;
constexpr int32_t RW = QUIBBIT_INDEX_RIGHT_WHEEL;
constexpr int32_t BZ = QUIBBIT_INDEX_BUZZER;
constexpr int32_t NT = QUIBBIT_INDEX_NOTE;
constexpr int32_t LTM = QUIBBIT_INDEX_LINE_TRACER_MODE;
constexpr int32_t LL = QUIBBIT_INDEX_LEFT_LED;
constexpr int32_t RL = QUIBBIT_INDEX_RIGHT_LED;
constexpr int32_t IOA = QUIBBIT_INDEX_IO_MODE_A;
constexpr int32_t IOB = QUIBBIT_INDEX_IO_MODE_B;
constexpr int32_t OA = QUIBBIT_INDEX_OUTPUT_A;
constexpr int32_t OB = QUIBBIT_INDEX_OUTPUT_B;

// Integer and float writes are told apart in the journal. The buzzer gets both: a float from
// _quibbit_buzzer and an integer 0 when a pitch silences it.
WriteRecord i(int32_t index, double value) {
  return WriteRecord{index, false, value};
}
WriteRecord f(int32_t index, double value) {
  return WriteRecord{index, true, value};
}

struct Value {
  // Position in the device table, not the device identifier that _robot_write takes.
  int32_t index;
  double value;
};

double device_value(Robot* robot, int32_t index) {
  return index == BZ ? bare_read_float(robot, index) : bare_read(robot, index);
}

void expect_writes(const std::vector<WriteRecord>& expected) {
  const int32_t n = write_journal().count();
  ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
  for (int32_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const WriteRecord& got = write_journal().records[k];
    EXPECT_EQ(got.index, expected[k].index);
    EXPECT_EQ(got.is_float, expected[k].is_float);
    if (expected[k].is_float) {
      // Float writes carry a float: compare in single precision.
      EXPECT_EQ(static_cast<float>(got.value), static_cast<float>(expected[k].value));
    } else {
      EXPECT_EQ(got.value, expected[k].value);
    }
  }
}

class QuibbitCommands : public ::testing::Test {
 protected:
  void TearDown() override { dispose_all(); }
};

TEST_F(QuibbitCommands, WritesInOrderAndLeavesDeviceValues) {
  struct Case {
    const char* name;
    std::function<void(int32_t)> setup;
    std::function<void(int32_t)> action;
    std::vector<WriteRecord> writes;
    // Lists the devices a case is about, not the whole robot; a device left out is not checked.
    std::vector<Value> values;
  };
  const auto none = [](int32_t) {};
  // Truncation comes before the write and clamping after it: 50.9 is written as 50 and kept, 150
  // is written as 150 but kept as 100, and 1e12 is written as INT32_MAX and also kept as 100.
  // Wheel commands first write 0 to the line tracer mode; the first case sets it to 5 beforehand
  // so that the change can be seen in the device. Buzzer and note silence each other, the off
  // write coming first.
  const Case cases[] = {
      {"wheels truncate toward zero",
       [](int32_t s) { _robot_write(_quibbit_get_robot(s), QUIBBIT_LINE_TRACER_MODE, 5); },
       [](int32_t s) { _quibbit_wheels(s, 50.9, -50.9); },
       {i(LTM, 0), i(LW, 50), i(RW, -50)},
       {{LW, 50}, {RW, -50}, {LTM, 0}}},
      {"wheels clamp in the device",
       none,
       [](int32_t s) { _quibbit_wheels(s, 150, -150); },
       {i(LTM, 0), i(LW, 150), i(RW, -150)},
       {{LW, 100}, {RW, -100}}},
      {"wheels: NaN gives 0, beyond int32 saturates",
       none,
       [](int32_t s) { _quibbit_wheels(s, NaN, 1e12); },
       {i(LTM, 0), i(LW, 0), i(RW, INT32_MAX)},
       {{LW, 0}, {RW, 100}}},
      {"wheels: far negative saturates, small negative truncates to 0",
       none,
       [](int32_t s) { _quibbit_wheels(s, -1e12, -0.99); },
       {i(LTM, 0), i(LW, INT32_MIN), i(RW, 0)},
       {{LW, -100}, {RW, 0}}},
      {"left wheel leaves the right one",
       [](int32_t s) { _quibbit_wheels(s, 0, 20); },
       [](int32_t s) { _quibbit_left_wheel(s, 30); },
       {i(LTM, 0), i(LW, 30)},
       {{LW, 30}, {RW, 20}, {LTM, 0}}},
      {"right wheel leaves the left one",
       [](int32_t s) { _quibbit_wheels(s, 10, 0); },
       [](int32_t s) { _quibbit_right_wheel(s, -30.5); },
       {i(LTM, 0), i(RW, -30)},
       {{LW, 10}, {RW, -30}}},
      {"stop",
       [](int32_t s) { _quibbit_wheels(s, 50, 50); },
       [](int32_t s) { _quibbit_stop(s); },
       {i(LTM, 0), i(LW, 0), i(RW, 0)},
       {{LW, 0}, {RW, 0}, {LTM, 0}}},
      {"leds, clamped to the colours",
       none,
       [](int32_t s) { _quibbit_leds(s, 3, 9); },
       {i(LL, 3), i(RL, 9)},
       {{LL, 3}, {RL, 7}}},
      {"left led",
       [](int32_t s) { _quibbit_leds(s, 5, 5); },
       [](int32_t s) { _quibbit_left_led(s, -1); },
       {i(LL, -1)},
       {{LL, 0}, {RL, 5}}},
      {"right led", none, [](int32_t s) { _quibbit_right_led(s, 4); }, {i(RL, 4)}, {{RL, 4}}},
      {"buzzer after pitch: note off first",
       [](int32_t s) { _quibbit_pitch(s, 40); },
       [](int32_t s) { _quibbit_buzzer(s, 1000); },
       {i(NT, 0), f(BZ, 1000)},
       {{NT, 0}, {BZ, 1000}}},
      {"pitch after buzzer: buzzer off first",
       [](int32_t s) { _quibbit_buzzer(s, 1000); },
       [](int32_t s) { _quibbit_pitch(s, 40); },
       {i(BZ, 0), i(NT, 40)},
       {{BZ, 0}, {NT, 40}}},
      {"negative pitch writes nothing",
       [](int32_t s) { _quibbit_buzzer(s, 1000); },
       [](int32_t s) { _quibbit_pitch(s, -1); },
       {},
       {{BZ, 1000}, {NT, 0}}},
      {"pitch 0 silences both",
       [](int32_t s) { _quibbit_pitch(s, 12); },
       [](int32_t s) { _quibbit_pitch(s, 0); },
       {i(BZ, 0), i(NT, 0)},
       {{BZ, 0}, {NT, 0}}},
      {"pitch truncates",
       none,
       [](int32_t s) { _quibbit_pitch(s, 40.7); },
       {i(BZ, 0), i(NT, 40)},
       {{NT, 40}}},
      {"pitch clamps in the device",
       none,
       [](int32_t s) { _quibbit_pitch(s, 200); },
       {i(BZ, 0), i(NT, 200)},
       {{NT, 88}}},
      {"buzzer keeps the fraction",
       none,
       [](int32_t s) { _quibbit_buzzer(s, 440.5); },
       {i(NT, 0), f(BZ, 440.5)},
       {{BZ, 440.5}}},
      {"buzzer NaN is silence",
       [](int32_t s) { _quibbit_buzzer(s, 500); },
       [](int32_t s) { _quibbit_buzzer(s, NaN); },
       {i(NT, 0), f(BZ, 0)},
       {{BZ, 0}}},
      {"buzzer beyond the float range",
       none,
       [](int32_t s) { _quibbit_buzzer(s, 1e300); },
       {i(NT, 0), f(BZ, FLT_MAX)},
       {{BZ, 167772.15f}}},
      {"negative buzzer clamps to 0",
       [](int32_t s) { _quibbit_buzzer(s, 500); },
       [](int32_t s) { _quibbit_buzzer(s, -5); },
       {i(NT, 0), f(BZ, -5)},
       {{BZ, 0}}},
      {"io modes unchanged, clamped in the device",
       none,
       [](int32_t s) {
         // Two commands in one action: the journal must show them in call order. 3 is inside the
         // range and is kept, 20 is kept as 15.
         _quibbit_io_mode_a(s, 3);
         _quibbit_io_mode_b(s, 20);
       },
       {i(IOA, 3), i(IOB, 20)},
       {{IOA, 3}, {IOB, 15}}},
      {"outputs truncate and clamp",
       none,
       [](int32_t s) {
         _quibbit_output_a(s, 180.7);
         _quibbit_output_b(s, -3.9);
       },
       {i(OA, 180), i(OB, -3)},
       {{OA, 180}, {OB, 0}}},
      {"output above the range",
       none,
       [](int32_t s) { _quibbit_output_b(s, 300); },
       {i(OB, 300)},
       {{OB, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BareQuibbit* robot = bare_quibbit_create();
    const int32_t slot = robot->index;
    c.setup(slot);
    bare_record_writes(robot);
    c.action(slot);
    expect_writes(c.writes);
    for (const Value& v : c.values) {
      SCOPED_TRACE(QUIBBIT_DEVICE_TABLE[v.index].name);
      // The expected value is rounded to float as the buzzer's stored value is; without this a
      // fraction that float cannot hold exactly would not compare equal. The small integers in the
      // table pass through unchanged.
      EXPECT_EQ(device_value(robot, v.index), static_cast<double>(static_cast<float>(v.value)));
    }
  }
}

// Each value goes to a new robot, whose tempo starts at 60. On a shared robot the 0 after 120
// would leave 120, and the expected 60 would no longer show a refusal. NaN is refused too, as it
// is not greater than zero, while a value as large as 1e9 is stored as given.
TEST_F(QuibbitCommands, TempoIsStoredOnlyWhenPositive) {
  const struct {
    double given;
    double expected;
  } cases[] = {{120, 120}, {0, 60}, {-10, 60}, {NaN, 60}, {0.5, 0.5}, {1e9, 1e9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    BareQuibbit* robot = bare_quibbit_create();
    _quibbit_tempo(robot->index, c.given);
    EXPECT_EQ(robot->tempo.load(), c.expected);
  }
}

TEST_F(QuibbitCommands, GettersReturnTheDeviceValuesUnchanged) {
  BareQuibbit* robot = bare_quibbit_create();
  const int32_t slot = robot->index;
  // Values differ from row to row, so a getter that reads a neighbouring device fails.
  const struct {
    int32_t index;
    int32_t value;
    int32_t (*getter)(int32_t);
  } cases[] = {
      {QUIBBIT_INDEX_SIGNAL_STRENGTH, -64, _quibbit_signal_strength},
      {QUIBBIT_INDEX_LEFT_PROXIMITY, 11, _quibbit_left_proximity},
      {QUIBBIT_INDEX_RIGHT_PROXIMITY, 12, _quibbit_right_proximity},
      {QUIBBIT_INDEX_LEFT_FLOOR, 300, _quibbit_left_floor},  // puts are not clamped
      {QUIBBIT_INDEX_RIGHT_FLOOR, 14, _quibbit_right_floor},
      {QUIBBIT_INDEX_LIGHT, 291, _quibbit_light},
      {QUIBBIT_INDEX_TEMPERATURE, -16, _quibbit_temperature},
      {QUIBBIT_INDEX_INPUT_A, 17, _quibbit_input_a},
      {QUIBBIT_INDEX_INPUT_B, 18, _quibbit_input_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QUIBBIT_DEVICE_TABLE[c.index].name);
    EXPECT_EQ(c.getter(slot), 0);  // initial value before any packet
    // Sensors refuse writes, so the value is put directly. A put skips the bounds, which is how
    // 300 gets through for the left floor.
    bare_put(robot, c.index, c.value);
    EXPECT_EQ(c.getter(slot), c.value);
  }
  // One device with three elements, read by the x, y and z getters in that order. Three different
  // values, two of them the int16 limits, expose a swapped index or a lost sign.
  Device* acceleration = bare_device(robot, QUIBBIT_INDEX_ACCELERATION);
  _device_put_at(acceleration, 0, -1);
  _device_put_at(acceleration, 1, -32768);
  _device_put_at(acceleration, 2, 32767);
  EXPECT_EQ(_quibbit_acceleration_x(slot), -1);
  EXPECT_EQ(_quibbit_acceleration_y(slot), -32768);
  EXPECT_EQ(_quibbit_acceleration_z(slot), 32767);
}

TEST_F(QuibbitCommands, EmptySlotIsHarmless) {
  BareQuibbit* robot = bare_quibbit_create();
  bare_record_writes(robot);
  // Below the first slot, a free slot beside the robot, 10 as the first number past the ten slots,
  // and the largest int32: a slot needs a range check as well as an empty check.
  for (const int32_t slot : {-1, robot->index + 1, 10, INT32_MAX}) {
    SCOPED_TRACE(slot);
    _quibbit_wheels(slot, 10, 10);
    _quibbit_left_wheel(slot, 10);
    _quibbit_right_wheel(slot, 10);
    _quibbit_stop(slot);
    _quibbit_leds(slot, 1, 1);
    _quibbit_left_led(slot, 1);
    _quibbit_right_led(slot, 1);
    _quibbit_buzzer(slot, 100);
    _quibbit_tempo(slot, 120);
    _quibbit_pitch(slot, 10);
    _quibbit_io_mode_a(slot, 1);
    _quibbit_io_mode_b(slot, 1);
    _quibbit_output_a(slot, 1);
    _quibbit_output_b(slot, 1);
    for (auto getter : {_quibbit_signal_strength, _quibbit_left_proximity, _quibbit_right_proximity,
                        _quibbit_left_floor, _quibbit_right_floor, _quibbit_acceleration_x,
                        _quibbit_acceleration_y, _quibbit_acceleration_z, _quibbit_light,
                        _quibbit_temperature, _quibbit_input_a, _quibbit_input_b}) {
      EXPECT_EQ(getter(slot), 0);
    }
  }
  EXPECT_EQ(write_journal().count(), 0);
  // Tempo is a field of the robot, not a device, so the journal would not show a stray change to
  // it; 60 is its starting value.
  EXPECT_EQ(robot->tempo.load(), 60.0);
}

// Converting NaN or a double outside the int32 range is undefined in C++, so these need handling
// before the cast. The rows sit on both sides of each limit: 2147483647.9 still truncates to
// INT32_MAX, while 2147483648.0 has to saturate; below, -2147483648.9 truncates to INT32_MIN and
// -2147483649.0 saturates.
TEST(QuibbitTruncate, TowardZeroWithNaNAndSaturation) {
  const struct {
    double value;
    int32_t expected;
  } cases[] = {{50.9, 50},
               {-50.9, -50},
               {-0.5, 0},
               {0.0, 0},
               {NaN, 0},
               {2147483647.9, INT32_MAX},
               {2147483648.0, INT32_MAX},
               {-2147483648.9, INT32_MIN},
               {-2147483649.0, INT32_MIN},
               {std::numeric_limits<double>::infinity(), INT32_MAX},
               {-std::numeric_limits<double>::infinity(), INT32_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(_quibbit_truncate(c.value), c.expected);
  }
}

}  // namespace
}  // namespace vantle::test

// The Quibbit device table as a new robot holds it: identifiers, kinds, sizes, initial values and
// bounds, and the robot kind identifier.
#include "vantle/quibbit/quibbit_device_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quibbit/quibbit_lines.hpp"

namespace vantle::test {
namespace {

// Pins down what a new robot's devices look like and how they take writes, using a LocalQuibbit
// that is local to each test. Device identifiers are 0x400000 plus the position in the table, so
// the order of the expected rows is part of what is tested: LineTracerSpeed in row 10 is 0x40000A.
// The effectors and the command device written here accept values and clamp them, while the
// sensors and the event refuse them.
TEST(QuibbitDeviceTable, NewRobotHoldsEveryDeviceAtItsInitialValue) {
  struct Expected {
    const char* name;
    int32_t device_type;
    int32_t data_type;
    int32_t size;
    // Applies to every element, so Acceleration is expected to hold 0 three times.
    int32_t initial;
  };
  constexpr int32_t S = DEVICE_TYPE_SENSOR, E = DEVICE_TYPE_EFFECTOR, V = DEVICE_TYPE_EVENT,
                    C = DEVICE_TYPE_COMMAND, I = DATA_TYPE_INTEGER, F = DATA_TYPE_FLOAT;
  const Expected expected[QUIBBIT_DEVICE_COUNT] = {
      {"LeftWheel", E, I, 1, 0},
      {"RightWheel", E, I, 1, 0},
      {"Buzzer", E, F, 1, 0},
      {"OutputA", E, I, 1, 0},
      {"OutputB", E, I, 1, 0},
      {"Topology", C, I, 1, 0},
      {"LeftLed", C, I, 1, 0},
      {"RightLed", C, I, 1, 0},
      {"Note", C, I, 1, 0},
      {"LineTracerMode", C, I, 1, 0},
      {"LineTracerSpeed", C, I, 1, 5},
      {"IoModeA", C, I, 1, 0},
      {"IoModeB", C, I, 1, 0},
      {"ConfigProximity", C, I, 1, 2},
      {"ConfigGravity", C, I, 1, 0},
      {"ConfigBandWidth", C, I, 1, 3},
      {"SignalStrength", S, I, 1, 0},
      {"LeftProximity", S, I, 1, 0},
      {"RightProximity", S, I, 1, 0},
      {"LeftFloor", S, I, 1, 0},
      {"RightFloor", S, I, 1, 0},
      {"Acceleration", S, I, 3, 0},
      {"Light", S, I, 1, 0},
      {"Temperature", S, I, 1, 0},
      {"inputA", S, I, 1, 0},
      {"inputB", S, I, 1, 0},
      {"LineTracerState", V, I, 1, 0},
  };
  LocalQuibbit robot;
  ASSERT_EQ(robot.init_result(), 1);
  ASSERT_EQ(robot->device_count, QUIBBIT_DEVICE_COUNT);
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    const Device* device = robot.device(i);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(_device_get_id(device), 0x400000 + i);
    EXPECT_STREQ(_device_get_name(device), e.name);
    EXPECT_EQ(_device_get_device_type(device), e.device_type);
    EXPECT_EQ(_device_get_data_type(device), e.data_type);
    EXPECT_EQ(device->length, e.size);
    for (int32_t k = 0; k < e.size; ++k) {
      EXPECT_EQ(_robot_read_at(robot.get(), 0x400000 + i, k), e.initial);
    }
    EXPECT_EQ(_device_e(device), 0);
    EXPECT_EQ(_device_written(device), 0);
  }
  // The loop read the buzzer through the integer call; this reads the same device as a float.
  EXPECT_EQ(_robot_read_float(robot.get(), 0x400002), 0.0f);
}

TEST(QuibbitDeviceTable, WritesAreHeldToTheDeviceBounds) {
  LocalQuibbit robot;
  // A clamped write still reports 1: the result tells whether the device took the write, not
  // whether the value was kept as given.
  EXPECT_EQ(_robot_write(robot.get(), 0x400000, 150), 1);
  EXPECT_EQ(_robot_read(robot.get(), 0x400000), 100);
  EXPECT_EQ(_robot_write(robot.get(), 0x400000, -150), 1);
  EXPECT_EQ(_robot_read(robot.get(), 0x400000), -100);
  EXPECT_EQ(_robot_write_float(robot.get(), 0x400002, 1.0e9f), 1);
  // The bound 167772.15 has no exact float; 167772.15625 is the nearest one.
  EXPECT_EQ(_robot_read_float(robot.get(), 0x400002), 167772.15625f);
  EXPECT_EQ(_robot_write(robot.get(), 0x40000A, 0), 1);  // LineTracerSpeed 1..8
  EXPECT_EQ(_robot_read(robot.get(), 0x40000A), 1);
  // Sensors and the event refuse writes.
  EXPECT_EQ(_robot_write(robot.get(), 0x400011, 7), 0);
  // Row 21 is Acceleration; a write to a single element is refused like one to a whole sensor.
  EXPECT_EQ(_robot_write_at(robot.get(), 0x400015, 1, 7), 0);
  EXPECT_EQ(_robot_write(robot.get(), 0x40001A, 7), 0);
  EXPECT_EQ(_robot_read(robot.get(), 0x400011), 0);
}

TEST(QuibbitDeviceTable, KindIdentifierIsOneConstantText) {
  const char* first = _quibbit_get_id();
  const std::string id = first;
  const std::string suffix = ".physical.quibbit";
  // Sizes are unsigned, so a shorter text would make the subtraction below wrap.
  ASSERT_GT(id.size(), suffix.size());
  EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
  LocalQuibbit robot;
  EXPECT_EQ(_quibbit_get_id(), first);
  // id was copied before the robot existed, so this catches text changed in place, which the
  // pointer comparison alone would miss.
  EXPECT_EQ(std::string(_quibbit_get_id()), id);
}

}  // namespace
}  // namespace vantle::test

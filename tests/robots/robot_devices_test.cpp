// A robot's device table reached by id: the lookup on the id's low 16 bits, the by-id operations
// passing each call to the device found (or answering 0 / 0.0 for none), the reset and
// clear-written sweeps and the release of what a robot owns.
#include "vantle/robots/robot_devices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vantle/devices/device.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {
namespace {

// Builds a robot with a four-entry device table before each test, then drives it through the by-id
// calls and checks both the answer and what the device holds afterwards. The ids are consecutive,
// so the low 16 bits of each (0 to 3) are also its position in the table, and the tests use that
// to reach the same device directly through device(). A write changes the value at once but leaves
// its event pending until _device_update_device_state runs. Some tests do by hand what a cycle
// would do around these calls, and one disposes the robot itself before the fixture does so again.
constexpr int32_t kWheel = 0x400000;  // effector, integer, -100..100
constexpr int32_t kSpeed = 0x400001;  // command, integer, 1..8, initial 5
constexpr int32_t kAccel = 0x400002;  // sensor, integer, three elements
constexpr int32_t kTone = 0x400003;   // effector, float, 0..1000
constexpr int32_t kDeviceCount = 4;

// A robot with four devices of different kinds; whatever it still owns is released at the end.
class RobotDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _robot_init(&robot_, 0, "Test", 8);
    // The table and its devices are allocated here but belong to the robot from then on; the
    // fixture has no delete of its own and relies on _robot_dispose.
    robot_.devices = new Device*[kDeviceCount];
    robot_.device_count = kDeviceCount;
    robot_.devices[0] = _device_create(kWheel, "Wheel", DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1,
                                       -100.0f, 100.0f, 0.0f);
    // The only device whose initial value is not zero, so a reset that merely zeroed values would
    // be noticed here.
    robot_.devices[1] = _device_create(kSpeed, "Speed", DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1,
                                       1.0f, 8.0f, 5.0f);
    robot_.devices[2] = _device_create(kAccel, "Accel", DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 3,
                                       -32768.0f, 32767.0f, 0.0f);
    robot_.devices[3] = _device_create(kTone, "Tone", DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1,
                                       0.0f, 1000.0f, 0.0f);
  }
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    // Disposal can print a line, so the output is captured and dropped. This call must also cope
    // with a robot that the test has already disposed.
    _robot_dispose(&robot_);
    ::testing::internal::GetCapturedStdout();
  }
  // Has no bounds check, and cannot be used once the robot is disposed, because the table pointer
  // is null by then.
  Device* device(int32_t index) { return robot_.devices[index]; }

  Robot robot_;
};

TEST_F(RobotDevicesTest, FindsTheDeviceByTheLow16BitsOfTheId) {
  // The high 16 bits play no part: 0x7FFF0002 & 0xFFFF is 2 and finds Accel. 0x400004 gives 4, the
  // first position past the table, and -1 gives 65535, so both find nothing.
  const struct {
    int32_t id;
    int32_t index;  // -1: none
  } cases[] = {{0x400001, 1},  {1, 1},  {0x7FFF0002, 2}, {static_cast<int32_t>(0xFFFF0003u), 3},
               {0x400004, -1}, {4, -1}, {0x40FFFF, -1},  {-1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(_robot_find_device(&robot_, c.id), c.index < 0 ? nullptr : device(c.index));
  }
  EXPECT_EQ(_robot_find_device(nullptr, kWheel), nullptr);
  Robot bare;  // no device table
  EXPECT_EQ(_robot_find_device(&bare, kWheel), nullptr);
}

TEST_F(RobotDevicesTest, ByIdOperationsActOnTheDeviceFound) {
  Robot* r = &robot_;
  // 150 is limited to the maximum of 100, yet the answer is 1: it says that the write was
  // accepted, not that the value was stored unchanged.
  EXPECT_EQ(_robot_write(r, kWheel, 150), 1);
  EXPECT_EQ(_robot_read(r, kWheel), 100);
  EXPECT_EQ(_robot_read_at(r, kWheel, 0), 100);
  // The write has only left a pending event; the state update below is what makes it visible to
  // _robot_e.
  EXPECT_EQ(_robot_e(r, kWheel), 0);
  _device_update_device_state(device(0));
  EXPECT_EQ(_robot_e(r, kWheel), 1);
  EXPECT_EQ(_robot_write_at(r, kWheel, 0, -7), 1);
  // The wheel has a single element, so index 1 is out of range and the write is refused.
  EXPECT_EQ(_robot_write_at(r, kWheel, 1, 7), 0);
  // Only -150 fits the one-element wheel and is limited to -100; the 3 is dropped. The array calls
  // answer the number of elements moved, not the number offered.
  const int32_t two[] = {-150, 3};
  EXPECT_EQ(_robot_write_array(r, kWheel, two, 2), 1);  // one element taken
  int32_t out[3] = {9, 9, 9};
  EXPECT_EQ(_robot_read_array(r, kWheel, out, 3), 1);
  EXPECT_EQ(out[0], -100);

  // 0 lies below the command's minimum of 1, so it is raised to 1 instead of being refused.
  EXPECT_EQ(_robot_write(r, kSpeed, 0), 1);
  EXPECT_EQ(_robot_read(r, kSpeed), 1);
  EXPECT_EQ(_robot_read_float(r, kSpeed), 1.0f);

  // A sensor refuses every write and keeps its values.
  const int32_t put[] = {4, -5, 6};
  // Puts the values on the device directly, because the by-id writes below are refused for a
  // sensor. The three distinct numbers show that each element keeps its place.
  _device_put_array(device(2), put, 3);
  EXPECT_EQ(_robot_write(r, kAccel, 1), 0);
  EXPECT_EQ(_robot_write_at(r, kAccel, 1, 1), 0);
  EXPECT_EQ(_robot_write_array(r, kAccel, two, 2), 0);
  EXPECT_EQ(_robot_write_float(r, kAccel, 1.0f), 0);
  EXPECT_EQ(_robot_read_at(r, kAccel, 1), -5);
  EXPECT_EQ(_robot_read_array(r, kAccel, out, 3), 3);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], -5);
  EXPECT_EQ(out[2], 6);
  float floats[3] = {};
  EXPECT_EQ(_robot_read_float_array(r, kAccel, floats, 3), 3);
  EXPECT_EQ(floats[2], 6.0f);
  EXPECT_EQ(_robot_read_float_at(r, kAccel, 1), -5.0f);

  EXPECT_EQ(_robot_write_float(r, kTone, 440.5f), 1);
  EXPECT_EQ(_robot_read_float(r, kTone), 440.5f);
  // The integer read of a float device loses the fraction: 440.5 comes back as 440.
  EXPECT_EQ(_robot_read(r, kTone), 440);
  EXPECT_EQ(_robot_write_float_at(r, kTone, 0, 2000.0f), 1);
  EXPECT_EQ(_robot_read_float_at(r, kTone, 0), 1000.0f);
  const float tones[] = {12.25f, 99.0f};
  EXPECT_EQ(_robot_write_float_array(r, kTone, tones, 2), 1);
  EXPECT_EQ(_robot_read_float(r, kTone), 12.25f);
}

TEST_F(RobotDevicesTest, NoDeviceFoundAnswersZero) {
  using Call = std::function<double(Robot*, int32_t)>;
  // Non-zero contents let the end of the test show that the array reads stored nothing when no
  // device was found.
  int32_t ints[2] = {1, 2};
  float floats[2] = {1.0f, 2.0f};
  const struct {
    const char* name;
    Call call;
  } operations[] = {
      {"e", [](Robot* r, int32_t id) { return _robot_e(r, id); }},
      {"read", [](Robot* r, int32_t id) { return _robot_read(r, id); }},
      {"read_at", [](Robot* r, int32_t id) { return _robot_read_at(r, id, 0); }},
      {"read_array", [&](Robot* r, int32_t id) { return _robot_read_array(r, id, ints, 2); }},
      {"read_float", [](Robot* r, int32_t id) { return _robot_read_float(r, id); }},
      {"read_float_at", [](Robot* r, int32_t id) { return _robot_read_float_at(r, id, 0); }},
      {"read_float_array",
       [&](Robot* r, int32_t id) { return _robot_read_float_array(r, id, floats, 2); }},
      {"write", [](Robot* r, int32_t id) { return _robot_write(r, id, 1); }},
      {"write_at", [](Robot* r, int32_t id) { return _robot_write_at(r, id, 0, 1); }},
      {"write_array", [&](Robot* r, int32_t id) { return _robot_write_array(r, id, ints, 2); }},
      {"write_float", [](Robot* r, int32_t id) { return _robot_write_float(r, id, 1.0f); }},
      {"write_float_at",
       [](Robot* r, int32_t id) { return _robot_write_float_at(r, id, 0, 1.0f); }},
      {"write_float_array",
       [&](Robot* r, int32_t id) { return _robot_write_float_array(r, id, floats, 2); }},
  };
  // Wrapping each operation to answer a double lets integer and float results share one
  // comparison. The three calls cover the first id past the table, the largest low half and an
  // absent robot.
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.call(&robot_, 0x400000 + kDeviceCount), 0.0);
    EXPECT_EQ(op.call(&robot_, 0x40FFFF), 0.0);
    EXPECT_EQ(op.call(nullptr, kWheel), 0.0);
  }
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(floats[0], 1.0f);
}

TEST_F(RobotDevicesTest, ResetPutsEveryDeviceBackAndClearsItsFlags) {
  _robot_write(&robot_, kWheel, 50);
  _robot_write(&robot_, kSpeed, 8);
  _robot_write_float(&robot_, kTone, 300.0f);
  // Sets the sensor directly, so that the reset has a changed element to put back there too.
  _device_put_at(device(2), 2, 77);
  // Only the wheel goes through the state update, so the reset meets a device whose event is
  // already current as well as devices written but not updated.
  _device_update_device_state(device(0));
  _robot_reset(&robot_);
  EXPECT_EQ(_robot_read(&robot_, kWheel), 0);
  EXPECT_EQ(_robot_read(&robot_, kSpeed), 5);
  EXPECT_EQ(_robot_read_at(&robot_, kAccel, 2), 0);
  EXPECT_EQ(_robot_read_float(&robot_, kTone), 0.0f);
  for (int32_t i = 0; i < kDeviceCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(_device_e(device(i)), 0);
    EXPECT_EQ(_device_pending_e(device(i)), 0);
    EXPECT_EQ(_device_written(device(i)), 0);
  }
  _robot_reset(nullptr);
}

TEST_F(RobotDevicesTest, ClearWrittenLeavesValuesAndPendingEvents) {
  _robot_write(&robot_, kWheel, 50);
  _robot_write(&robot_, kSpeed, 8);
  _robot_write_float(&robot_, kTone, 300.0f);
  // Unlike a reset, this drops the written flags alone: the wheel's event must still be pending
  // and the speed must still be 8, not its initial 5.
  _robot_clear_written(&robot_);
  for (int32_t i = 0; i < kDeviceCount; ++i) EXPECT_EQ(_device_written(device(i)), 0) << i;
  EXPECT_EQ(_device_pending_e(device(0)), 1);
  EXPECT_EQ(_robot_read(&robot_, kSpeed), 8);
  _robot_clear_written(nullptr);
}

TEST_F(RobotDevicesTest, DisposeReleasesWhatTheRobotOwnsOnce) {
  // The robot takes the connector over. The line its disposal prints is what the test uses to see
  // that the release happened, and happened once.
  robot_.connector.store(_connector_create("Test", 3, 54, '\r'));
  ::testing::internal::CaptureStdout();
  _robot_dispose(&robot_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Test[3] Disposed\n");
  EXPECT_EQ(robot_.device_count, 0);
  EXPECT_EQ(robot_.devices, nullptr);
  EXPECT_EQ(robot_.name, nullptr);
  EXPECT_EQ(robot_.packet, nullptr);
  EXPECT_EQ(robot_.connector.load(), nullptr);
  // With a count of 0 and no table, a by-id read finds no device and answers 0, and the null name
  // is given out as an empty string.
  EXPECT_EQ(_robot_read(&robot_, kWheel), 0);
  EXPECT_STREQ(_robot_get_name(&robot_), "");
  ::testing::internal::CaptureStdout();
  // The first call left null pointers behind, so a repeat has nothing to release and prints
  // nothing.
  _robot_dispose(&robot_);
  _robot_dispose(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vantle::test

// Robot operations named by group number and index, as the users' handles name a robot: name,
// reset and dispose hooks (and their order), and the thirteen device operations, for a robot that
// is there and for every pair that finds none.
#include "vantle/robots/robot_group_operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vantle/devices/device.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"

namespace vantle::test {
namespace {

// Places two robots with identical device ids in group 0 and reaches them by group number and
// index, so that a call landing on the wrong robot shows up as a changed value in the other. Each
// call goes from the pair to a slot, from the slot to the robot, and from there to the hook, name
// or device; a pair that finds no robot ends at the slot lookup with 0, 0.0 or an empty name. The
// hooks are replaced by recorders, which keep the order of calls and the enabled flag for the
// tests to read back.
constexpr int32_t kWheel = 0x400000;  // effector, integer, -100..100
constexpr int32_t kAccel = 0x400001;  // sensor, integer, three elements
constexpr int32_t kTone = 0x400002;   // effector, float, 0..1000

enum Call { CALL_RESET, CALL_DISPOSE };

// A robot whose reset and dispose hooks note their calls; dispose does what a driver's does:
// leave the group and release what the robot owns.
struct RecordingRobot : Robot {
  std::vector<Call> calls;
  // -1 means that no reset has run, which keeps it apart from a recorded flag of 0 or 1.
  int32_t enabled_at_reset = -1;
};

void record_reset(Robot* robot) {
  // The hook receives a plain Robot pointer, so the cast holds only because these hooks are
  // installed on RecordingRobot objects alone.
  auto* r = static_cast<RecordingRobot*>(robot);
  // The flag is sampled inside the hook, since its value after the whole disposal could not tell
  // whether the robot was disabled before or after the reset.
  r->enabled_at_reset = r->enabled.load();
  r->calls.push_back(CALL_RESET);
}

void record_dispose(Robot* robot) {
  auto* r = static_cast<RecordingRobot*>(robot);
  r->calls.push_back(CALL_DISPOSE);
  // The slot is emptied first, so lookups stop handing out the robot before its devices and name
  // are released. Group 0 is fixed here because SetUp adds the robots there.
  _robot_group_remove_robot(0, robot);
  _robot_dispose(robot);
}

class RobotGroupOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (RecordingRobot& robot : robots_) {
      // The count is read before the robot is added, so it equals the slot the robot is about to
      // take: 0 for the first and 1 for the second. Removal later depends on that index matching
      // the slot.
      _robot_init(&robot, _robot_group_count_robots(0), "Recorder", 8);
      robot.devices = new Device*[3];
      robot.device_count = 3;
      robot.devices[0] = _device_create(kWheel, "Wheel", DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1,
                                        -100.0f, 100.0f, 0.0f);
      robot.devices[1] = _device_create(kAccel, "Accel", DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 3,
                                        -32768.0f, 32767.0f, 0.0f);
      robot.devices[2] = _device_create(kTone, "Tone", DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1,
                                        0.0f, 1000.0f, 0.0f);
      robot.reset = record_reset;
      robot.dispose = record_dispose;
      // Has to follow _robot_init, which clears the flag; otherwise the tests could not see
      // disposal turn it from 1 to 0.
      robot.enabled.store(1);
      ASSERT_EQ(_robot_group_add_robot(0, &robot), 1);
    }
  }
  void TearDown() override {
    // Releases the robots directly, without their hooks, and so also reaches one that has left the
    // group. Releasing the registry afterwards lets the next SetUp count from 0 again.
    for (RecordingRobot& robot : robots_) _robot_dispose(&robot);
    _robot_group_dispose_all();
  }

  RecordingRobot robots_[2];
};

TEST_F(RobotGroupOperationsTest, NameOfTheRobotInTheSlot) {
  EXPECT_STREQ(_robot_group_get_name(0, 1), "Recorder");
  _robot_group_set_name(0, 1, "Right");
  EXPECT_STREQ(_robot_group_get_name(0, 1), "Right");
  EXPECT_STREQ(_robot_group_get_name(0, 0), "Recorder");
  // The first element names std::pair so that the type of the list can be deduced; the others are
  // converted to it. The pairs cover a group above and below 0, an index below 0 and an index
  // equal to the count.
  for (const auto& [group, index] : {std::pair{1, 0}, {0, -1}, {0, 2}, {-1, 0}}) {
    SCOPED_TRACE(::testing::Message() << group << "," << index);
    _robot_group_set_name(group, index, "Nobody");
    EXPECT_STREQ(_robot_group_get_name(group, index), "");
  }
  // Repeated after the loop to show that none of the failed renames fell through to slot 0.
  EXPECT_STREQ(_robot_group_get_name(0, 0), "Recorder");
}

TEST_F(RobotGroupOperationsTest, DisposeDisablesThenResetsThenDisposes) {
  _robot_group_dispose(0, 0);
  EXPECT_EQ(robots_[0].calls, (std::vector<Call>{CALL_RESET, CALL_DISPOSE}));
  // SetUp stored 1, so a 0 seen during the reset proves that the disabling came first.
  EXPECT_EQ(robots_[0].enabled_at_reset, 0);
  EXPECT_EQ(robots_[0].enabled.load(), 0);
  EXPECT_EQ(_robot_group_get_robot(0, 0), nullptr);
  EXPECT_EQ(_robot_group_read(0, 0, kWheel), 0);
  EXPECT_STREQ(_robot_group_get_name(0, 0), "");
  // The emptied slot finds nothing any more; the other robot is untouched.
  _robot_group_dispose(0, 0);
  _robot_group_reset(0, 0);
  // Still the two calls of the first disposal: the second dispose and the reset found an empty
  // slot and ran no hook.
  EXPECT_EQ(robots_[0].calls.size(), 2u);
  EXPECT_TRUE(robots_[1].calls.empty());
  EXPECT_EQ(robots_[1].enabled.load(), 1);
}

TEST_F(RobotGroupOperationsTest, ResetLeavesTheRobotEnabled) {
  _robot_group_reset(0, 1);
  EXPECT_EQ(robots_[1].calls, std::vector<Call>{CALL_RESET});
  // A reset on its own does not touch the flag, in contrast to the reset that is part of a
  // disposal.
  EXPECT_EQ(robots_[1].enabled_at_reset, 1);
  EXPECT_EQ(robots_[1].enabled.load(), 1);
  EXPECT_EQ(_robot_group_get_robot(0, 1), &robots_[1]);
}

TEST_F(RobotGroupOperationsTest, DeviceOperationsReachTheRobotInTheSlot) {
  EXPECT_EQ(_robot_group_write(0, 1, kWheel, 150), 1);
  EXPECT_EQ(_robot_read(&robots_[1], kWheel), 100);
  // Robot 0 has a wheel with the same id, so its unchanged 0 shows that the index chose the robot.
  EXPECT_EQ(_robot_read(&robots_[0], kWheel), 0);
  EXPECT_EQ(_robot_group_read(0, 1, kWheel), 100);
  EXPECT_EQ(_robot_group_e(0, 1, kWheel), 0);
  // Moves the pending event on, as in a cycle; without this step the next check would still answer
  // 0.
  _device_update_device_state(_robot_find_device(&robots_[1], kWheel));
  EXPECT_EQ(_robot_group_e(0, 1, kWheel), 1);
  EXPECT_EQ(_robot_group_write_at(0, 1, kWheel, 0, -3), 1);
  EXPECT_EQ(_robot_group_read_at(0, 1, kWheel, 0), -3);
  const int32_t values[] = {7};
  EXPECT_EQ(_robot_group_write_array(0, 1, kWheel, values, 1), 1);
  int32_t out[3] = {};
  EXPECT_EQ(_robot_group_read_array(0, 1, kWheel, out, 3), 1);
  EXPECT_EQ(out[0], 7);

  EXPECT_EQ(_robot_group_write_float(0, 1, kTone, 440.5f), 1);
  EXPECT_EQ(_robot_group_read_float(0, 1, kTone), 440.5f);
  EXPECT_EQ(_robot_group_write_float_at(0, 1, kTone, 0, 12.5f), 1);
  EXPECT_EQ(_robot_group_read_float_at(0, 1, kTone, 0), 12.5f);
  // Above the maximum of 1000, so the element is accepted, counted as 1 and read back as 1000.
  const float tones[] = {2000.0f};
  EXPECT_EQ(_robot_group_write_float_array(0, 1, kTone, tones, 1), 1);
  float floats[1] = {};
  EXPECT_EQ(_robot_group_read_float_array(0, 1, kTone, floats, 1), 1);
  EXPECT_EQ(floats[0], 1000.0f);

  // A sensor refuses writes: the acceleration's element 1 stays as put.
  _device_put_at(_robot_find_device(&robots_[1], kAccel), 1, 9);
  EXPECT_EQ(_robot_group_write_at(0, 1, kAccel, 1, 5), 0);
  EXPECT_EQ(_robot_group_read_at(0, 1, kAccel, 1), 9);
}

TEST_F(RobotGroupOperationsTest, PairsThatFindNoRobotAnswerZero) {
  // Gives robot 0 a value of 40 beforehand: a missing pair wrongly resolved to it would read 40
  // instead of 0, or overwrite the 40 checked at the end.
  _robot_group_write(0, 0, kWheel, 40);
  _robot_group_write_float(0, 0, kTone, 40.0f);
  // The count stays at 2 after the removal, so index 1 is still in range and tests an empty slot,
  // unlike index 2, which lies past the end.
  ASSERT_EQ(_robot_group_remove_robot(0, &robots_[1]), 1);  // an emptied slot
  using Operation = std::function<double(int32_t, int32_t)>;
  int32_t ints[1] = {1};
  float floats[1] = {1.0f};
  const struct {
    const char* name;
    Operation call;
  } operations[] = {
      {"e", [](int32_t g, int32_t i) { return _robot_group_e(g, i, kWheel); }},
      {"read", [](int32_t g, int32_t i) { return _robot_group_read(g, i, kWheel); }},
      {"read_at", [](int32_t g, int32_t i) { return _robot_group_read_at(g, i, kWheel, 0); }},
      {"read_array",
       [&](int32_t g, int32_t i) { return _robot_group_read_array(g, i, kWheel, ints, 1); }},
      {"read_float", [](int32_t g, int32_t i) { return _robot_group_read_float(g, i, kTone); }},
      {"read_float_at",
       [](int32_t g, int32_t i) { return _robot_group_read_float_at(g, i, kTone, 0); }},
      {"read_float_array",
       [&](int32_t g, int32_t i) { return _robot_group_read_float_array(g, i, kTone, floats, 1); }},
      {"write", [](int32_t g, int32_t i) { return _robot_group_write(g, i, kWheel, 1); }},
      {"write_at", [](int32_t g, int32_t i) { return _robot_group_write_at(g, i, kWheel, 0, 1); }},
      {"write_array",
       [&](int32_t g, int32_t i) { return _robot_group_write_array(g, i, kWheel, ints, 1); }},
      {"write_float",
       [](int32_t g, int32_t i) { return _robot_group_write_float(g, i, kTone, 1.0f); }},
      {"write_float_at",
       [](int32_t g, int32_t i) { return _robot_group_write_float_at(g, i, kTone, 0, 1.0f); }},
      {"write_float_array",
       [&](int32_t g, int32_t i) {
         return _robot_group_write_float_array(g, i, kTone, floats, 1);
       }},
  };
  const std::pair<int32_t, int32_t> missing[] = {{1, 0}, {-1, 0}, {0, -1}, {0, 2}, {0, 1}};
  // Thirteen operations over five pairs make 65 calls, and the trace names the operation and the
  // pair that failed.
  for (const auto& op : operations) {
    for (const auto& [group, index] : missing) {
      SCOPED_TRACE(::testing::Message() << op.name << " " << group << "," << index);
      EXPECT_EQ(op.call(group, index), 0.0);
    }
  }
  for (const auto& [group, index] : missing) {
    _robot_group_reset(group, index);
    _robot_group_dispose(group, index);
  }
  // The removed robot is still intact outside the group, so its empty call list, its enabled flag
  // and its wheel at 0 show that nothing reached it.
  EXPECT_TRUE(robots_[1].calls.empty());
  EXPECT_EQ(robots_[1].enabled.load(), 1);
  EXPECT_EQ(_robot_read(&robots_[1], kWheel), 0);
  EXPECT_EQ(_robot_group_read(0, 0, kWheel), 40);  // group 1 and the others never reached robot 0
  EXPECT_EQ(_robot_group_read_float(0, 0, kTone), 40.0f);
}

}  // namespace
}  // namespace vantle::test

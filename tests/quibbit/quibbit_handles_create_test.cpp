// Creating robots with their handles (against a port that does not exist, so that creation
// returns at once after the no-bridge message): slot numbers, the ten-robot limit, two handles on
// two robots, the handle of a disposed robot, numbering after dispose_all, and the kind
// identifier.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_handles.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr char kNoSuchPort[] = "/dev/vantle-no-such-port";

using HandlePtr = std::unique_ptr<Quibbit>;

class QuibbitCreate : public ::testing::Test {
 protected:
  void TearDown() override { dispose_all(); }

  // Creates a robot on the missing port, keeping what it printed in output_.
  HandlePtr create() {
    ::testing::internal::CaptureStdout();
    HandlePtr handle(quibbit_create_port(kNoSuchPort));
    output_ = ::testing::internal::GetCapturedStdout();
    return handle;
  }

  std::string output_;
};

int32_t wheel(int32_t slot, int32_t device_id) {
  return _robot_read(_robot_group_get_robot(0, slot), device_id);
}

TEST_F(QuibbitCreate, SlotsCountFromZeroAndTheEleventhIsRefused) {
  std::vector<HandlePtr> handles;
  for (int32_t k = 0; k < QUIBBIT_SLOT_COUNT; ++k) {
    SCOPED_TRACE(k);
    handles.push_back(create());
    ASSERT_NE(handles.back(), nullptr);
    EXPECT_EQ(handles.back()->get_index(), k);
    EXPECT_EQ(output_, "Quibbit[" + std::to_string(k) + "] No available USB to BLE bridge\n");
  }
  EXPECT_EQ(create(), nullptr);
  EXPECT_EQ(output_, "");
  // Disposing robots one by one frees no slot.
  handles[3]->dispose();
  quibbit_dispose();
  EXPECT_EQ(create(), nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(quibbit_create(), nullptr);  // refused before any port is tried
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(_robot_group_count_robots(0), QUIBBIT_SLOT_COUNT);

  // After dispose_all numbering starts again, and an old handle of slot 0 reaches the new robot.
  ::testing::internal::CaptureStdout();
  dispose_all();
  ::testing::internal::GetCapturedStdout();
  HandlePtr again = create();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->get_index(), 0);
  handles[0]->wheels(12, 13);
  EXPECT_EQ(wheel(0, QUIBBIT_LEFT_WHEEL), 12);
  EXPECT_EQ(wheel(0, QUIBBIT_RIGHT_WHEEL), 13);
}

TEST_F(QuibbitCreate, TwoHandlesDriveTwoRobots) {
  HandlePtr first = create();
  HandlePtr second = create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  second->wheels(30, 40);
  EXPECT_EQ(wheel(1, QUIBBIT_LEFT_WHEEL), 30);
  EXPECT_EQ(wheel(1, QUIBBIT_RIGHT_WHEEL), 40);
  EXPECT_EQ(wheel(0, QUIBBIT_LEFT_WHEEL), 0);
  EXPECT_EQ(wheel(0, QUIBBIT_RIGHT_WHEEL), 0);
  // The free functions and the first handle drive the same robot.
  quibbit_wheels(10, 20);
  EXPECT_EQ(first->read(QUIBBIT_LEFT_WHEEL), 10);
  first->wheels(-10, -20);
  EXPECT_EQ(quibbit_read(QUIBBIT_RIGHT_WHEEL), -20);
  EXPECT_EQ(second->read(QUIBBIT_LEFT_WHEEL), 30);
}

// Runs the call on its own thread and reports whether it returned within the deadline.
template <typename Call>
bool returns(Call call) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    call();
    done.store(true);
  });
  const bool in_time = poll_until([&] { return done.load(); });
  if (!in_time) dispose_all();  // ends any wait still in progress
  thread.join();
  return in_time;
}

TEST_F(QuibbitCreate, DisposedRobotsHandleIsHarmless) {
  HandlePtr first = create();
  HandlePtr second = create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->write(QUIBBIT_LEFT_LED, 3);
  first->dispose();
  EXPECT_EQ(_robot_group_get_robot(0, 0), nullptr);

  Quibbit& h = *first;
  EXPECT_STREQ(h.get_name(), "");
  h.set_name("gone");
  EXPECT_EQ(h.get_id(), _quibbit_get_id());
  EXPECT_EQ(h.get_index(), 0);
  int32_t ints[3] = {7, 7, 7};
  float floats[1] = {7.0f};
  EXPECT_EQ(h.e(QUIBBIT_LEFT_FLOOR), 0);
  EXPECT_EQ(h.read(QUIBBIT_LEFT_LED), 0);
  EXPECT_EQ(h.read_at(QUIBBIT_ACCELERATION, 1), 0);
  EXPECT_EQ(h.read_array(QUIBBIT_ACCELERATION, ints, 3), 0);
  EXPECT_EQ(h.read_float(QUIBBIT_BUZZER), 0.0f);
  EXPECT_EQ(h.read_float_at(QUIBBIT_BUZZER, 0), 0.0f);
  EXPECT_EQ(h.read_float_array(QUIBBIT_BUZZER, floats, 1), 0);
  EXPECT_EQ(h.write(QUIBBIT_LEFT_LED, 1), 0);
  EXPECT_EQ(h.write_at(QUIBBIT_LEFT_LED, 0, 1), 0);
  EXPECT_EQ(h.write_array(QUIBBIT_LEFT_LED, ints, 1), 0);
  EXPECT_EQ(h.write_float(QUIBBIT_BUZZER, 1.0f), 0);
  EXPECT_EQ(h.write_float_at(QUIBBIT_BUZZER, 0, 1.0f), 0);
  EXPECT_EQ(h.write_float_array(QUIBBIT_BUZZER, floats, 1), 0);
  h.reset();
  h.dispose();
  for (auto getter : {h.signal_strength, h.left_proximity, h.right_proximity, h.left_floor,
                      h.right_floor, h.acceleration_x, h.acceleration_y, h.acceleration_z, h.light,
                      h.temperature, h.input_a, h.input_b}) {
    EXPECT_EQ(getter(), 0);
  }
  EXPECT_EQ(_quibbit_line_tracer_mode_callback_0(nullptr), 1);
  EXPECT_EQ(_quibbit_board_forward_callback_0(nullptr), 1);
  EXPECT_EQ(_quibbit_board_left_callback_0(nullptr), 1);
  EXPECT_EQ(_quibbit_board_right_callback_0(nullptr), 1);
  // Commands, including the waiting ones, return and change nothing anywhere.
  EXPECT_TRUE(returns([&h] {
    h.wheels(50, 50);
    h.left_wheel(1);
    h.right_wheel(1);
    h.stop();
    h.line_tracer_mode(4);
    h.line_tracer_speed(2);
    h.board_forward();
    h.board_left();
    h.board_right();
    h.leds(1, 1);
    h.left_led(1);
    h.right_led(1);
    h.beep();
    h.buzzer(300);
    h.tempo(100);
    h.pitch(3);
    h.note(40, 1);
    h.io_mode_a(1);
    h.io_mode_b(1);
    h.output_a(1);
    h.output_b(1);
    quibbit_board_forward();
    quibbit_line_tracer_mode(5);
  }));
  EXPECT_EQ(quibbit_left_proximity(), 0);
  EXPECT_STREQ(quibbit_get_name(), "");
  // The other robot is untouched and still answers its own handle.
  EXPECT_EQ(second->read(QUIBBIT_LEFT_WHEEL), 0);
  EXPECT_EQ(second->read(QUIBBIT_LEFT_LED), 0);
  second->wheels(5, 6);
  EXPECT_EQ(second->read(QUIBBIT_RIGHT_WHEEL), 6);
  EXPECT_STREQ(second->get_name(), "Quibbit");
}

TEST_F(QuibbitCreate, KindIdentifierIsOneTextEverywhere) {
  const char* before = quibbit_get_id();
  ASSERT_NE(before, nullptr);
  const std::string id = before;
  const std::string suffix = ".physical.quibbit";
  ASSERT_GT(id.size(), suffix.size());
  EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
  HandlePtr first = create();
  HandlePtr second = create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->get_id(), before);
  EXPECT_EQ(second->get_id(), before);
  EXPECT_EQ(quibbit_get_id(), before);
  EXPECT_EQ(_quibbit_get_id_9(), before);
  first->dispose();
  EXPECT_EQ(first->get_id(), before);
}

}  // namespace
}  // namespace vantle::test

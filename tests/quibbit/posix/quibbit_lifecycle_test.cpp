// A Quibbit's life against the virtual bridge: creation with a robot, without a bridge, with a
// robot joining later and with a robot that never streams; the packets that reach the robot;
// reset, dispose and slot numbers; the runner hooks and their halves of the device table.
#include "vantle/quibbit/quibbit_lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/robots/robot_group_operations.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/transport/connector.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// Follows a robot from _quibbit_create to its disposal and checks its fields, the runner's
// counters, the console text and the lines that reach the virtual bridge. The fixture's create()
// returns the new robot and keeps what was printed in output_. From then on the robot's own thread
// exchanges lines with the bridge, so effects on the line are waited for, while values read back
// from the robot after a direct call are checked at once. The plain TESTs call the reset, hook and
// dispose functions directly, without a bridge.
constexpr char kNoSuchPort[] = "/dev/vantle-none";

// Zero also stands for an absent runner, so a test that expects a positive count shows that the
// runner exists as well.
int32_t checked_count() {
  Runner* runner = _runner_get();
  return runner == nullptr ? 0 : runner->checked_count.load();
}

// Compares pointer values and does not follow `robot`, so it may be asked about a robot that has
// already been disposed.
bool runner_holds(Robot* robot) {
  Runner* runner = _runner_get();
  if (runner == nullptr) return false;
  RunnerSlot* slots = runner->robots.load();
  for (int32_t i = 0; i < runner->robot_count.load(); ++i) {
    if (slots[i].load() == robot) return true;
  }
  return false;
}

class QuibbitLifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    // The robots go first, while their port still exists, because their threads may be using it.
    // dispose_all also starts the slot numbers afresh, which the tests expecting Quibbit[0] rely
    // on.
    dispose_all();
    bridge_.stop();
  }
  // Creates a robot on the given port with the console output caught in output_.
  QuibbitRobot* create(const std::string& port) {
    ::testing::internal::CaptureStdout();
    QuibbitRobot* robot = _quibbit_create(port.c_str());
    output_ = ::testing::internal::GetCapturedStdout();
    return robot;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failure here
  // does not end the test, so callers check the pointer themselves.
  QuibbitRobot* create_connected() {
    EXPECT_EQ(bridge_.start(), 1);
    QuibbitRobot* robot = create(bridge_.port_name());
    EXPECT_NE(robot, nullptr);
    EXPECT_EQ(robot == nullptr ? 0 : robot->ready.load(), 1);
    return robot;
  }

  // Not started by the fixture: a test sets the mode or reply first, and some tests never start
  // it, so TearDown also stops a bridge that was not running.
  sim::VirtualBridge bridge_;
  std::string output_;
};

TEST_F(QuibbitLifecycle, CreateWithARobotReturnsOnceTheFirstLineIsDecoded) {
  // Set before creation, so that the first line already carries these values. Creation returns
  // after decoding that line, which is why they can be read below without polling.
  bridge_.set_proximity(33, 44);
  QuibbitRobot* robot = create_connected();
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(output_, "Quibbit[0] Connected: " + bridge_.port_name() + "\n");
  EXPECT_EQ(robot->ready.load(), 1);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_LEFT_PROXIMITY), 33);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_RIGHT_PROXIMITY), 44);
  // The first decoded line counted the robot as checked. With one robot required and one checked,
  // the runner has nothing left to wait for.
  EXPECT_EQ(_runner_is_all_checked(), 1);
  EXPECT_EQ(checked_count(), 1);
  EXPECT_EQ(_runner_get()->required_count.load(), 1);
  EXPECT_EQ(robot->index, 0);
  EXPECT_STREQ(_robot_get_name(robot), "Quibbit");
  EXPECT_EQ(robot->enabled.load(), 1);
  EXPECT_EQ(robot->running.load(), 1);
  EXPECT_EQ(_robot_group_get_robot(0, 0), robot);
  EXPECT_TRUE(runner_holds(robot));
  Connector* connector = robot->connector.load();
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(connector->robot_index, 0);
  EXPECT_STREQ(_connector_get_address(connector), "0123456789AB");
  wait_until_ready();
}

TEST_F(QuibbitLifecycle, CreateWithoutABridgeCountsCheckedAtOnce) {
  QuibbitRobot* robot = create(kNoSuchPort);
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(output_, "Quibbit[0] No available USB to BLE bridge\n");
  // Checked but not ready: `ready` needs a decoded line, while being checked only means that the
  // runner no longer waits for this robot.
  EXPECT_EQ(robot->ready.load(), 0);
  EXPECT_EQ(_runner_is_all_checked(), 1);
  EXPECT_EQ(checked_count(), 1);
  ASSERT_NE(robot->connector.load(), nullptr);
  // The Connector exists even without a port, but it holds no Serial.
  EXPECT_EQ(robot->connector.load()->serial, nullptr);
  // Writes are accepted and go nowhere.
  EXPECT_EQ(_robot_write(robot, QUIBBIT_LEFT_WHEEL, 30), 1);
  wait_until_ready();
}

TEST_F(QuibbitLifecycle, RobotJoiningTheBridgeLaterIsHandshakenThenCountsChecked) {
  bridge_.set_mode(sim::BridgeMode::NoRobot);
  ASSERT_EQ(bridge_.start(), 1);
  QuibbitRobot* robot = create(bridge_.port_name());
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(output_, "Quibbit[0] Not connected\n");
  EXPECT_EQ(robot->ready.load(), 0);
  // Unlike a missing bridge, a bridge without a robot leaves the robot uncounted, because one may
  // still join.
  EXPECT_EQ(_runner_is_all_checked(), 0);

  ::testing::internal::CaptureStdout();
  // The capture is already running when the mode changes, since the robot's own thread may print
  // "Connected" at any moment after it.
  bridge_.set_mode(sim::BridgeMode::Robot);
  EXPECT_TRUE(poll_until([&] { return robot->ready.load() == 1; }));
  // Polled separately, as `ready` may be seen set a moment before the runner's count follows.
  EXPECT_TRUE(poll_until([] { return _runner_is_all_checked() == 1; }));
  const std::string joined = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(joined.find("Quibbit[0] Connected: " + bridge_.port_name() + "\n"), std::string::npos);
  EXPECT_EQ(checked_count(), 1);
  EXPECT_TRUE(bridge_.wait_for_valid_motoring(1, 5s));
}

TEST_F(QuibbitLifecycle, WaitForTheFirstLineEndsAfterThreeSeconds) {
  // The robot answers the handshake (injected by hand once it has been asked) and then sends
  // nothing at all.
  sim::HandshakeReply unanswered;
  // The bridge must not answer by itself: its reply would come at a time the test does not
  // control.
  unanswered.respond = false;
  bridge_.set_handshake_reply(unanswered);
  ASSERT_EQ(bridge_.start(), 1);
  const std::string port = bridge_.port_name();
  std::atomic<QuibbitRobot*> created{nullptr};
  ::testing::internal::CaptureStdout();
  // Creation blocks its caller until the wait for the first line is over, so it gets its own
  // thread while this one plays the robot.
  std::thread creator([&] { created.store(_quibbit_create(port.c_str())); });
  ASSERT_TRUE(bridge_.wait_for_handshake_requests(1, 5s));
  // Paused before the reply goes out. Otherwise the bridge's regular sensory lines would follow it
  // and end the wait early.
  bridge_.set_paused(true);
  // Taken before the reply is sent, so the measured time includes the whole wait, which cannot
  // begin until the reply has been read.
  const auto replied = std::chrono::steady_clock::now();
  bridge_.inject(sim::build_handshake_reply(sim::HandshakeReply{}, "0123456789AB"));
  // Short lines after the reply push it out of the line reader even when older lines are held.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(15ms);
    bridge_.inject("0\r");
  }
  creator.join();
  const auto waited = std::chrono::steady_clock::now() - replied;
  const std::string out = ::testing::internal::GetCapturedStdout();
  QuibbitRobot* robot = created.load();
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(out, "Quibbit[0] Connected: " + port + "\n");
  // The wait is three seconds; the bound leaves 100 ms of tolerance below that.
  EXPECT_GE(waited, 2900ms);
  EXPECT_EQ(robot->ready.load(), 0);
  // A wait that ran out counts the robot as checked too, so a silent robot does not hold up the
  // others for good.
  EXPECT_EQ(_runner_is_all_checked(), 1);
  EXPECT_EQ(checked_count(), 1);

  // Lines arriving later make the robot ready without counting it a second time.
  bridge_.set_paused(false);
  EXPECT_TRUE(poll_until([&] { return robot->ready.load() == 1; }));
  EXPECT_EQ(checked_count(), 1);
}

TEST_F(QuibbitLifecycle, LeftWheelWrittenByIdReachesTheRobot) {
  QuibbitRobot* robot = create_connected();
  ASSERT_NE(robot, nullptr);
  bridge_.clear_logs();
  EXPECT_EQ(_robot_write(robot, 0x400000, 50), 1);
  const bool seen = poll_until([&] {
    for (const sim::MotoringRecord& record : bridge_.motoring_log()) {
      // 50 is 0x32 (3 * 16 + 2), sent as two hex digits at offset 6. The size is tested first
      // because substr throws when it starts past the end of a short line.
      if (record.raw.size() == 54 && record.raw.substr(6, 2) == "32") {
        EXPECT_TRUE(record.valid) << record.error;
        EXPECT_EQ(record.state.left_wheel, 50);
        return true;
      }
    }
    // Lines sent before the write took effect still carry the old wheel value, so the search is
    // repeated until one matches.
    return false;
  });
  EXPECT_TRUE(seen);
}

TEST_F(QuibbitLifecycle, ResetSendsRestValuesAndKeepsTheRobotRunning) {
  QuibbitRobot* robot = create_connected();
  ASSERT_NE(robot, nullptr);
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, 50);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, -50);
  _robot_write_float(robot, QUIBBIT_BUZZER, 440.0f);
  _robot_write(robot, QUIBBIT_LEFT_LED, 3);
  _robot_write(robot, QUIBBIT_NOTE, 40);
  _robot_write(robot, QUIBBIT_LINE_TRACER_SPEED, 8);
  _robot_write(robot, QUIBBIT_CONFIG_BAND_WIDTH, 5);
  // These three are fields of the robot, not devices, and a reset must leave them alone.
  robot->tempo = 120.0;
  robot->board_count = 3;
  robot->board_state = 2;
  // The driving values must have reached the robot before the reset. Otherwise the rest state seen
  // later could simply be the one it started with. The buzzer is compared in hundredths: 440.0 *
  // 100 = 44000.
  ASSERT_TRUE(bridge_.wait_for_motoring_state(
      [](const sim::MotoringState& s) {
        return s.left_wheel == 50 && s.right_wheel == -50 && s.buzzer_hundredths == 44000 &&
               s.left_led == 3 && s.note == 40 && s.line_tracer_speed == 8 &&
               s.config_band_width == 5;
      },
      5s));

  _robot_group_reset(0, robot->index);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_LEFT_WHEEL), 0);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_NOTE), 0);
  // Rest is not zero for each device: the line tracer speed goes back to 5 and the band width to
  // 3.
  EXPECT_EQ(_robot_read(robot, QUIBBIT_LINE_TRACER_SPEED), 5);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_CONFIG_BAND_WIDTH), 3);
  EXPECT_EQ(robot->tempo.load(), 120.0);
  EXPECT_EQ(robot->board_count.load(), 3);
  EXPECT_EQ(robot->board_state.load(), 2);
  EXPECT_EQ(robot->enabled.load(), 1);
  bridge_.clear_logs();
  EXPECT_TRUE(bridge_.wait_for_motoring_state(
      [](const sim::MotoringState& s) {
        return s.left_wheel == 0 && s.right_wheel == 0 && s.buzzer_hundredths == 0 &&
               s.left_led == 0 && s.note == 0 && s.line_tracer_speed == 5 &&
               s.config_proximity == 2 && s.config_band_width == 3;
      },
      5s));
  // Still enabled: later writes go out as before.
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, 20);
  EXPECT_TRUE(bridge_.wait_for_motoring_state(
      [](const sim::MotoringState& s) { return s.right_wheel == 20; }, 5s));
}

TEST(QuibbitReset, PutsFieldsAndDevicesBackButKeepsTempoAndBoard) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  // Motoring devices have consecutive ids from 0x400000, so this loop gives each of them a value
  // and a pending event for the reset to undo.
  for (int32_t i = 0; i < QUIBBIT_FIRST_SENSORY_DEVICE; ++i) _robot_write(r, 0x400000 + i, 1);
  _quibbit_decode_sensory_packet(r, sensory_line({{28, "01FD"}}).c_str());
  // Copies the device values into the fields the motoring line is built from. Without this step
  // the encoded line could look right even if the reset left those fields alone.
  _quibbit_request_motoring_data(r);
  r->line_tracer_toggle = 0x80;
  r->line_tracer_state = 0x41;
  r->line_tracer_event_phase = 2;
  r->tempo = 120.0;
  r->board_count = 4;
  r->board_state = 1;
  _quibbit_reset(r);
  // The complete line at rest. Some settings rest at values other than zero, and the address is
  // twelve zeros because a LocalQuibbit has no Connector.
  EXPECT_EQ(encode(r), "0000100000000000000000040203000000000000-000000000000\r");
  EXPECT_EQ(r->light.load(), 0);
  EXPECT_EQ(r->temperature.load(), 0);
  EXPECT_EQ(r->line_tracer_toggle.load(), 0);
  EXPECT_EQ(r->line_tracer_state.load(), 0);
  EXPECT_EQ(r->line_tracer_event_phase.load(), 0);
  EXPECT_EQ(r->tempo.load(), 120.0);
  EXPECT_EQ(r->board_count.load(), 4);
  EXPECT_EQ(r->board_state.load(), 1);
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    SCOPED_TRACE(i);
    const QuibbitDeviceEntry& entry = QUIBBIT_DEVICE_TABLE[i];
    // The expected value comes from the device table itself, so a changed initial value or an
    // added device is covered without editing this test.
    EXPECT_EQ(_robot_read(r, entry.id), static_cast<int32_t>(entry.initial_value));
    EXPECT_EQ(_device_written(robot.device(i)), 0);
    // A pending event that survived the reset would be latched by the next hook and reported as if
    // it were new.
    EXPECT_EQ(_device_pending_e(robot.device(i)), 0);
  }
  _quibbit_reset(nullptr);
}

TEST_F(QuibbitLifecycle, DisposeLeavesGroupAndRunnerAndStopsTheLine) {
  QuibbitRobot* robot = create_connected();
  ASSERT_NE(robot, nullptr);
  ::testing::internal::CaptureStdout();
  _robot_group_dispose(0, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quibbit[0] Disposed\n");
  EXPECT_EQ(_robot_group_get_robot(0, 0), nullptr);
  EXPECT_FALSE(runner_holds(robot));
  // Counted once disposal has returned. The bridge is still running, and a living robot would
  // answer its sensory lines, so 300 ms without a new one shows that the thread has stopped.
  const std::size_t answered = bridge_.motoring_count();
  EXPECT_FALSE(bridge_.wait_for_motoring(answered + 1, 300ms));
  // An emptied slot answers with neutral values, 0 and an empty string, instead of failing.
  EXPECT_EQ(_robot_group_read(0, 0, QUIBBIT_LEFT_PROXIMITY), 0);
  EXPECT_STREQ(_robot_group_get_name(0, 0), "");
}

TEST_F(QuibbitLifecycle, SlotsFollowTheGroupCount) {
  QuibbitRobot* first = create(kNoSuchPort);
  QuibbitRobot* second = create(kNoSuchPort);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->index, 0);
  EXPECT_EQ(second->index, 1);
  EXPECT_EQ(second->connector.load()->robot_index, 1);
  // output_ holds the text of the latest creation, here the second robot's.
  EXPECT_EQ(output_, "Quibbit[1] No available USB to BLE bridge\n");
  ::testing::internal::CaptureStdout();
  _robot_group_dispose(0, 0);
  ::testing::internal::GetCapturedStdout();
  QuibbitRobot* third = create(kNoSuchPort);
  ASSERT_NE(third, nullptr);
  // Disposing slot 0 does not free its number: two slots had been handed out, so the next robot
  // gets 2, not 0.
  EXPECT_EQ(third->index, 2);
  EXPECT_EQ(_robot_group_get_robot(0, 1), second);
  EXPECT_EQ(_robot_group_get_robot(0, 2), third);
  // Disposal does not lower the count either: three creations without a bridge add one each.
  EXPECT_EQ(checked_count(), 3);
  wait_until_ready();
}

TEST(QuibbitHooks, EachHookLatchesOnlyItsHalfOfTheDevices) {
  LocalQuibbit robot;
  QuibbitRobot* r = robot.get();
  for (int32_t i = 0; i < QUIBBIT_FIRST_SENSORY_DEVICE; ++i) _robot_write(r, 0x400000 + i, 1);
  // The loop below needs an event pending on every device, hence the phase set by hand and the 41
  // placed at offset 38 of the line.
  r->line_tracer_event_phase = 1;
  ASSERT_EQ(_quibbit_decode_sensory_packet(r, sensory_line({{38, "41"}}).c_str()), 1);
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i)
    ASSERT_EQ(_device_pending_e(robot.device(i)), 1);

  _quibbit_update_sensory_device_state(r);
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    // Motoring devices come first in the table, so one index separates the halves. Latching moves
    // an event from pending to current: sensors now show 1 and 0, motoring devices still 0 and 1.
    const bool sensory = i >= QUIBBIT_FIRST_SENSORY_DEVICE;
    EXPECT_EQ(_device_e(robot.device(i)), sensory ? 1 : 0) << i;
    EXPECT_EQ(_device_pending_e(robot.device(i)), sensory ? 0 : 1) << i;
  }
  _quibbit_update_motoring_device_state(r);
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    // The sensors' events must still be there, as the motoring hook may not touch the other half.
    EXPECT_EQ(_device_e(robot.device(i)), 1) << i;
    EXPECT_EQ(_device_pending_e(robot.device(i)), 0) << i;
  }
  // A sensor's event lasts one cycle when no further line arrives.
  _quibbit_update_sensory_device_state(r);
  EXPECT_EQ(_robot_e(r, QUIBBIT_LEFT_PROXIMITY), 0);
  // The wheel keeps its event because the motoring hook has not run a second time.
  EXPECT_EQ(_robot_e(r, QUIBBIT_LEFT_WHEEL), 1);
  _quibbit_update_sensory_device_state(nullptr);
  _quibbit_update_motoring_device_state(nullptr);
}

TEST(QuibbitDispose, RobotWithoutThreadOrConnectorIsReleased) {
  // Made with new and not deleted here, because _quibbit_dispose takes ownership and releases it.
  auto* robot = new QuibbitRobot();
  ASSERT_EQ(_quibbit_init(robot, 0), 1);
  _quibbit_dispose(robot);  // released: the leak checker of the sanitizer builds sees to it
  _quibbit_dispose(nullptr);
  dispose_all();
}

}  // namespace
}  // namespace vantle::test

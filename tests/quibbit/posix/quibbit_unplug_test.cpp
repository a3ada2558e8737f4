// A whole robot over a bridge that is pulled out and plugged back in: the I/O thread reports the
// loss at once, reopens the port by its name (a link re-pointed to the bridge's new terminal),
// the robot's commands reach it again, every motoring line it was sent decodes, and dispose_all
// ends promptly whether the bridge is there or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "support/posix/temp_dir.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/transport/connector.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

class QuibbitUnplug : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    link_ = dir_.path() + "/bridge";
    ASSERT_EQ(bridge_.start(), 1);
    ASSERT_TRUE(point_link());
  }
  void TearDown() override {
    ::testing::internal::CaptureStdout();
    dispose_all();
    ::testing::internal::GetCapturedStdout();
    bridge_.stop();
  }
  bool point_link() {
    const std::string fresh = link_ + ".new";
    std::remove(fresh.c_str());
    return symlink(bridge_.port_name().c_str(), fresh.c_str()) == 0 &&
           std::rename(fresh.c_str(), link_.c_str()) == 0;
  }
  // Every motoring line the bridge received decodes.
  void expect_every_motoring_line_valid() {
    for (const sim::MotoringRecord& record : bridge_.motoring_log()) {
      EXPECT_TRUE(record.valid) << record.raw << ": " << record.error;
    }
  }

  TempDir dir_{"vantle-unplug-test-"};
  std::string link_;
  sim::VirtualBridge bridge_;
};

TEST_F(QuibbitUnplug, LostAtOnceBackOnTheSameNameAndCommandsReachTheRobotAgain) {
  ::testing::internal::CaptureStdout();
  QuibbitRobot* robot = _quibbit_create(link_.c_str());
  ASSERT_NE(robot, nullptr);
  ASSERT_EQ(robot->ready.load(), 1);
  Connector* connector = robot->connector.load();
  ASSERT_TRUE(bridge_.wait_for_valid_motoring(3, 5s));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bridge_.unplug();
    const auto unplugged = std::chrono::steady_clock::now();
    EXPECT_TRUE(poll_until([&] { return _connector_is_connected(connector) == 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 2s) << "not noticed at once";
    ASSERT_EQ(bridge_.replug(), 1);
    ASSERT_TRUE(point_link());
    bridge_.clear_logs();
    EXPECT_TRUE(poll_until([&] { return _connector_is_connected(connector) == 1; }, 10s));
    const int32_t speed = 20 + round * 30;
    _robot_write(robot, QUIBBIT_LEFT_WHEEL, speed);
    EXPECT_TRUE(bridge_.wait_for_motoring_state(
        [&](const sim::MotoringState& state) { return state.left_wheel == speed; }, 5s));
    expect_every_motoring_line_valid();
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const std::string connected = "Quibbit[0] Connected: " + link_ + "\n";
  EXPECT_EQ(printed, connected + "Quibbit[0] Connection lost\n" + connected +
                         "Quibbit[0] Connection lost\n" + connected);
}

TEST_F(QuibbitUnplug, DisposeAllEndsPromptlyWhileThePortIsAway) {
  const struct {
    const char* what;
    bool replug_elsewhere;  // plugged back in, but the name leads to no bridge
  } cases[] = {{"nothing under the name", false}, {"a silent terminal under the name", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!bridge_.running()) {
      ASSERT_EQ(bridge_.start(), 1);
      ASSERT_TRUE(point_link());
    }
    ::testing::internal::CaptureStdout();
    QuibbitRobot* robot = _quibbit_create(link_.c_str());
    ASSERT_NE(robot, nullptr);
    Connector* connector = robot->connector.load();
    bridge_.unplug();
    EXPECT_TRUE(poll_until([&] { return _connector_is_connected(connector) == 0; }));
    sim::VirtualBridge silent;
    if (c.replug_elsewhere) {
      silent.set_mode(sim::BridgeMode::Silent);
      ASSERT_EQ(silent.start(), 1);
      const std::string fresh = link_ + ".new";
      std::remove(fresh.c_str());
      ASSERT_EQ(symlink(silent.port_name().c_str(), fresh.c_str()), 0);
      ASSERT_EQ(std::rename(fresh.c_str(), link_.c_str()), 0);
    }
    // Into the reopening attempts (one a second; a probe of a silent port takes a while).
    std::this_thread::sleep_for(1200ms);
    const auto start = std::chrono::steady_clock::now();
    dispose_all();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Quibbit[0] Connection lost\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Quibbit[0] Disposed\n"), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace vantle::test

// The program without a robot: with no bridge at all it says so and still runs its course, with a
// bridge that has no robot paired it says "Not connected" and runs its course sending nothing;
// and the port list of the scan example, which needs no robot.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

TEST(ExamplesNoBridgeTest, WithoutAnyBridgeTheProgramSaysSoAndEndsNormally) {
  Bridges none(0);
  Program program({"examples"});
  const std::optional<int> status = program.finish(30s);
  const std::string output = program.output();
  // The first command tells, once, that nothing reaches the robot (stderr shares the terminal).
  const std::string expected =
      "Quibbit[0] No available USB to BLE bridge\n"
      "vantle: wheels: robot 0 found no USB to BLE bridge, so this reaches nothing (reads give 0). "
      "Plug the bridge in and switch the robot on, or run the program in quibbit-sim.\n"
      "Quibbit[0] Disposed\n";
  if (output != expected && !foreign_announcements().empty()) {
    GTEST_SKIP() << "other ports are announced on this machine (" << joined(foreign_announcements())
                 << ") and the program found one:\n"
                 << output;
  }
  ASSERT_EQ(status, 0) << output;
  note_duration("examples without a bridge", program.run_time());
  EXPECT_EQ(output, expected);
  // It still waited its two half-seconds.
  EXPECT_GE(program.run_time(), 1000ms);
}

TEST(ExamplesNoBridgeTest, WithABridgeButNoRobotTheProgramRunsItsCourseSendingNothing) {
  sim::BridgeOptions options = quick_bridge();
  options.mode = sim::BridgeMode::NoRobot;
  // In real time: the program's own course takes its full second of the clock on the wall.
  Bridges bridges(1, options, E2eTime::kReal);
  ASSERT_TRUE(bridges.start());
  Program program({"examples"});
  const std::optional<int> status = program.finish(30s);
  const std::string output = program.output();
  const std::string expected = "Quibbit[0] Not connected\nQuibbit[0] Disposed\n";
  if (output != expected && !foreign_announcements().empty()) {
    GTEST_SKIP() << "other ports are announced on this machine (" << joined(foreign_announcements())
                 << ") and the program found one:\n"
                 << output;
  }
  ASSERT_EQ(status, 0) << output;
  note_duration("examples with a bridge without robot", program.run_time());
  EXPECT_EQ(output, expected);
  EXPECT_GE(program.run_time(), 1000ms);
  EXPECT_GT(bridges[0].no_robot_lines_sent(), 0u);
  EXPECT_EQ(bridges[0].motoring_count(), 0u) << "nothing goes to a bridge without a robot";
}

TEST(ExamplesNoBridgeTest, ScanListsTheSerialPortsWithoutTouchingARobot) {
  Bridges bridges(1, quick_bridge());
  ASSERT_TRUE(bridges.start());
  Program program({"run-example", "scan"});
  ASSERT_EQ(program.finish(30s), 0) << program.output();
  note_duration("example_scan", program.run_time());
  const std::string output = program.output();
  EXPECT_EQ(output.rfind("Serial ports:\n", 0), 0u) << output;
  EXPECT_NE(output.find("\n" + bridges[0].port_name() + "\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("Quibbit["), std::string::npos) << output;
  EXPECT_EQ(bridges[0].motoring_count(), 0u);
}

}  // namespace
}  // namespace vantle::test

// Ctrl+C at a program whose per-cycle function, or the condition it waits for, never returns: the
// robot must be stopped and the program must end with status 1, although the cycle never comes
// back. Before, the clean-up waited for that cycle for good while the robot drove on.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

struct StuckIn {
  const char* where;
  const char* argument;
};

const StuckIn kStuckIn[] = {
    {"a per-cycle function that never returns", "executable"},
    {"a condition that blocks", "evaluator"},
};

TEST(InterruptStuckCycleTest, CtrlCStopsTheRobotAndEndsTheProgram) {
  for (const StuckIn& stuck : kStuckIn) {
    SCOPED_TRACE(stuck.where);
    Bridges bridges(1, quick_bridge());
    ASSERT_TRUE(bridges.start());
    Program program({"e2e-stuck-cycle", stuck.argument});
    ASSERT_TRUE(program.wait_for_output("stuck")) << program.output();
    // The robot drives, lit and sounding: all reached it before the cycle was caught.
    ASSERT_TRUE(poll_until(
        [&] {
          const std::vector<Packet> packets = packets_of(bridges[0]);
          if (packets.empty()) return false;
          const sim::MotoringState& last = packets.back().state;
          return wheels_of(last) == Wheels{40, 40} && last.left_led != 0 &&
                 last.buzzer_hundredths != 0;
        },
        10s));

    program.signal(SIGINT);
    const std::optional<int> status = program.finish(20s);
    E2E_SKIP_IF_DISTURBED(bridges, program.output());
    ASSERT_TRUE(status) << "Ctrl+C did not end the program within 20 s\n" << program.output();
    EXPECT_EQ(status, 1) << program.output();
    EXPECT_EQ(program.output(),
              "Quibbit[0] Connected: " + bridges[0].port_name() + "\nstuck\nQuibbit[0] Disposed\n");
    const std::vector<Packet> packets = packets_of(bridges[0]);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(at_rest(packets.back().state)) << "the robot was left driving";
    EXPECT_EQ(packets.back().state.left_led, 0);
    EXPECT_EQ(packets.back().state.right_led, 0);
    note_duration(std::string("stuck in ") + stuck.argument, program.run_time());
  }
}

// Pressed again while the clean-up waits for the stuck cycle, Ctrl+C ends the program, still with
// status 1 (not the default end of an interrupt), the robot at rest. That it ends the program at
// once, before the clean-up would, is shown with a clean-up that never ends (interrupt_test).
TEST(InterruptStuckCycleTest, SecondCtrlCEndsTheProgram) {
  Bridges bridges(1, quick_bridge());
  ASSERT_TRUE(bridges.start());
  Program program({"e2e-stuck-cycle", "executable"});
  ASSERT_TRUE(program.wait_for_output("stuck")) << program.output();
  program.signal(SIGINT);
  // The clean-up has begun once the robot answers at rest.
  ASSERT_TRUE(poll_until(
      [&] {
        const std::vector<Packet> packets = packets_of(bridges[0]);
        return !packets.empty() && at_rest(packets.back().state);
      },
      10s));
  program.signal(SIGINT);
  const std::optional<int> status = program.finish(20s);
  E2E_SKIP_IF_DISTURBED(bridges, program.output());
  ASSERT_TRUE(status) << program.output();
  EXPECT_EQ(status, 1) << program.output();
  EXPECT_TRUE(at_rest(packets_of(bridges[0]).back().state));
}

}  // namespace
}  // namespace vantle::test

// The line tracer end to end, through a handle on a robot behind the virtual bridge: a manoeuvre
// mode returns only once the robot has reported the end of the manoeuvre, an earlier report does
// not end a later wait, reports of other states do not end it, and other modes return at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "quibbit/posix/bridged_quibbit_fixture.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "support/poll.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuibbitLineTracerBridge : public BridgedQuibbitTest {
 protected:
  bool mode_sent(int mode) {
    return bridge_.wait_for_motoring_state(
        [mode](const sim::MotoringState& m) { return m.line_tracer_mode == mode; }, 5s);
  }
};

TEST_F(QuibbitLineTracerBridge, ManoeuvreReturnsAfterTheRobotReportsItsEnd) {
  sim::LineTracerEmulation emulation;
  emulation.enabled = true;
  emulation.duration = 300ms;
  bridge_.set_line_tracer_emulation(emulation);
  std::unique_ptr<Quibbit> robot = create();
  ASSERT_NE(robot, nullptr);
  robot->wheels(30, 30);

  for (const int32_t mode : {4, 6}) {
    SCOPED_TRACE(mode);
    const std::size_t manoeuvres = bridge_.line_tracer_manoeuvres();
    const auto start = Clock::now();
    robot->line_tracer_mode(mode);
    // The robot reports the end no sooner than the manoeuvre's duration after the mode arrived;
    // the second time, the end reported by the first manoeuvre is still in the state byte.
    EXPECT_GE(Clock::now() - start, emulation.duration);
    EXPECT_EQ(bridge_.line_tracer_manoeuvres(), manoeuvres + 1);
    EXPECT_EQ(robot->read(QUIBBIT_LINE_TRACER_STATE), 0x40);
    EXPECT_TRUE(mode_sent(mode));
    EXPECT_EQ(bridge_.motoring().left_wheel, 0);
    EXPECT_EQ(bridge_.motoring().right_wheel, 0);
  }

  // A continuous mode returns at once: no manoeuvre is started and nothing is waited for.
  const std::size_t manoeuvres = bridge_.line_tracer_manoeuvres();
  robot->line_tracer_mode(2);
  EXPECT_TRUE(mode_sent(2));
  EXPECT_EQ(bridge_.line_tracer_manoeuvres(), manoeuvres);
}

TEST_F(QuibbitLineTracerBridge, OnlyTheEndReportFinishesTheWait) {
  std::unique_ptr<Quibbit> robot = create();
  ASSERT_NE(robot, nullptr);
  std::atomic<bool> done{false};
  std::thread command([&] {
    robot->line_tracer_mode(5);
    done.store(true);
  });
  ASSERT_TRUE(mode_sent(5));
  for (const int state : {0x41, 0x42, 0x01}) {
    SCOPED_TRACE(state);
    bridge_.set_line_tracer_state(state);
    EXPECT_TRUE(bridge_.wait_for_sensory(bridge_.sensory_sent() + 10, 5s));
    EXPECT_FALSE(done.load());
  }
  bridge_.set_line_tracer_state(0x40);
  const bool finished = poll_until([&] { return done.load(); });
  EXPECT_TRUE(finished);
  if (!finished) dispose_all();
  command.join();
}

}  // namespace
}  // namespace vantle::test

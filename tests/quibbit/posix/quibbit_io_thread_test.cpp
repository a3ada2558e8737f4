// The robot's I/O thread and its receive step on a hand-driven line: one motoring line per
// sensory line, damaged lines neither decoded nor answered nor counted as the first line, and
// the stop grace after `running` drops, and the rest state of a robot being stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "support/poll.hpp"
#include "support/posix/wired_quibbit.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuiet = 200ms;  // how long a line that must not come is waited for

int32_t checked_count() {
  Runner* runner = _runner_get();
  return runner == nullptr ? 0 : runner->checked_count.load();
}

// A damaged copy of the standard line: a non-hex character where left proximity is read.
std::string damaged_line() {
  return sensory_line({{8, "G7"}});
}

class QuibbitIoThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wired_.ok()); }
  void TearDown() override {
    stop_thread();
    dispose_all();
  }
  void start_thread() {
    wired_.get()->running.store(1);
    thread_ = std::thread([this] { _quibbit_thread_proc(wired_.get()); });
  }
  void stop_thread() {
    wired_.get()->running.store(0);
    if (thread_.joinable()) thread_.join();
  }

  WiredQuibbit wired_;
  std::thread thread_;
};

TEST_F(QuibbitIoThread, ReceiveDecodesOnlyIntactLinesAndReportsTheFirstOnce) {
  QuibbitRobot* robot = wired_.get();
  EXPECT_EQ(_quibbit_receive(robot), 0);  // nothing waiting

  ASSERT_TRUE(wired_.feed(damaged_line()));
  // Polled until the line has been read: every call refuses it.
  bool refused = true;
  ASSERT_TRUE(poll_until([&] {
    refused = refused && _quibbit_receive(robot) == 0;
    return damaged_line() == wired_.connector()->line;
  }));
  EXPECT_TRUE(refused);
  EXPECT_EQ(robot->ready.load(), 0);
  EXPECT_EQ(robot->checked.load(), 0);
  EXPECT_EQ(checked_count(), 0);
  EXPECT_EQ(_robot_read(robot, QUIBBIT_LEFT_PROXIMITY), 0);

  for (int32_t proximity : {0x21, 0x22}) {
    SCOPED_TRACE(proximity);
    ASSERT_TRUE(wired_.feed(sensory_line({{8, proximity == 0x21 ? "21" : "22"}})));
    ASSERT_TRUE(poll_until([&] { return _quibbit_receive(robot) == 1; }));
    EXPECT_EQ(_robot_read(robot, QUIBBIT_LEFT_PROXIMITY), proximity);
    EXPECT_EQ(robot->ready.load(), 1);
    EXPECT_EQ(checked_count(), 1);  // reported once, on the first decoded line
  }
  EXPECT_TRUE(wired_.lines().empty());  // receive alone answers nothing
}

TEST_F(QuibbitIoThread, AnswersEachIntactLineWithOneMotoringLine) {
  _robot_write(wired_.get(), QUIBBIT_LEFT_WHEEL, 50);
  _quibbit_request_motoring_data(wired_.get());
  start_thread();
  std::size_t answered = 0;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(wired_.feed(sensory_line()));
    ASSERT_TRUE(wired_.wait_for_lines(++answered));
    ASSERT_TRUE(wired_.feed(damaged_line()));
    EXPECT_FALSE(wired_.wait_for_lines(answered + 1, kQuiet));
  }
  EXPECT_EQ(wired_.lines().size(), answered);
  for (const std::string& line : wired_.lines()) {
    EXPECT_EQ(line.size(), 54u);
    EXPECT_EQ(line.substr(6, 2), "32");
    EXPECT_EQ(line.substr(40), "-0123456789AB\r");
  }
}

TEST_F(QuibbitIoThread, GivesUpAfterSixAttemptsWhenNoLineComes) {
  QuibbitRobot* robot = wired_.get();
  robot->running.store(0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_quibbit_thread_proc(robot), 0);
  // The pass that sees the stop and the five attempts after it each pause 5 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
  EXPECT_EQ(robot->thread_alive.load(), 0);
  EXPECT_TRUE(wired_.lines().empty());
}

TEST_F(QuibbitIoThread, AnswersOneMoreLineAfterTheStopWhileLinesKeepComing) {
  start_thread();
  // Lines go one at a time, each after the last was answered, and the feeder itself drops
  // `running` between two lines: no line is waiting when the answers are counted, however
  // slowly the machine runs.
  std::size_t before = 0;
  std::thread feeder([&] {
    for (int sent = 0; wired_.get()->thread_alive.load() == 1 || sent == 0; ++sent) {
      const std::size_t answered = wired_.lines().size();
      if (sent == 3) {
        before = answered;
        wired_.get()->running.store(0);
      }
      wired_.feed(sensory_line());
      wired_.wait_for_lines(answered + 1, kQuiet);
    }
  });
  feeder.join();
  thread_.join();
  // The pass that saw the stop may have answered one line; one more is answered after it.
  const std::size_t after = wired_.lines().size() - before;
  EXPECT_GE(after, 1u);
  EXPECT_LE(after, 2u);
}

// A robot being stopped (disabled) while the cycle is stuck in a user's callback is never reset by
// it: its own I/O thread answers with the rest state, even after a late copy of driving values.
TEST_F(QuibbitIoThread, DisabledRobotAnswersWithItsRestState) {
  QuibbitRobot* robot = wired_.get();
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, 50);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, -50);
  _robot_write(robot, QUIBBIT_LEFT_LED, 3);
  _robot_write(robot, QUIBBIT_RIGHT_LED, 4);
  _robot_write(robot, QUIBBIT_BUZZER, 440);
  _quibbit_request_motoring_data(robot);
  start_thread();
  ASSERT_TRUE(wired_.feed(sensory_line()));
  ASSERT_TRUE(wired_.wait_for_lines(1));
  // Wheels, LEDs, buzzer and note, as the driving robot sends them.
  EXPECT_EQ(wired_.lines()[0].substr(6, 16), "32CE030400ABE000");

  robot->enabled.store(0);
  _quibbit_request_motoring_data(robot);  // a cycle that copied just before it saw the robot off
  ASSERT_TRUE(wired_.feed(sensory_line()));
  ASSERT_TRUE(wired_.wait_for_lines(2));
  EXPECT_EQ(wired_.lines()[1].substr(6, 16), "0000000000000000");
  EXPECT_EQ(robot->left_wheel.load(), 0);
  EXPECT_EQ(robot->buzzer.load(), 0.0f);
}

TEST(QuibbitIoThreadAbsent, AbsentRobotOrConnector) {
  EXPECT_EQ(_quibbit_thread_proc(nullptr), 0);
  EXPECT_EQ(_quibbit_receive(nullptr), 0);
  _quibbit_send(nullptr);
  LocalQuibbit robot;  // no Connector: nothing to receive, nothing sent
  EXPECT_EQ(_quibbit_receive(robot.get()), 0);
  _quibbit_send(robot.get());
}

}  // namespace
}  // namespace vantle::test

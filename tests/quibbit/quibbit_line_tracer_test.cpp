// The line-tracer commands on a bare robot: the writes of a mode change, which modes wait for the
// robot's report (decided on the mode as given), the evaluator's reading of LineTracerState's
// event, a waiting mode driven to its end by the runner, and the speed.
#include "vantle/quibbit/quibbit_line_tracer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "support/bare_quibbit.hpp"
#include "vantle/robots/robot_group_operations.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {
namespace {

constexpr int32_t LTS = QUIBBIT_INDEX_LINE_TRACER_STATE;

std::atomic<int32_t> evaluator_calls{0};
int32_t counting_finished_evaluator(void*) {
  evaluator_calls.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

class QuibbitLineTracer : public ::testing::Test {
 protected:
  void TearDown() override { dispose_all(); }
};

TEST_F(QuibbitLineTracer, ModeStopsTheWheelsThenSelectsAndWaitsOnlyForManoeuvres) {
  const struct {
    int32_t mode;
    int32_t stored;
    bool waits;
  } cases[] = {{-1, 0, false},  {0, 0, false},   {1, 1, false},        {2, 2, false},
               {3, 3, false},   {4, 4, true},    {5, 5, true},         {6, 6, true},
               {7, 7, true},    {8, 8, false},   {9, 9, false},        {10, 10, false},
               {11, 11, true},  {12, 12, true},  {13, 13, true},       {14, 14, true},
               {15, 15, false}, {20, 15, false}, {INT32_MIN, 0, false}};
  BareQuibbit* robot = bare_quibbit_create();
  const int32_t slot = robot->index;
  _runner_start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(_quibbit_line_tracer_mode_waits(c.mode), c.waits ? 1 : 0);
    _robot_write(robot, QUIBBIT_LEFT_WHEEL, 30);
    _robot_write(robot, QUIBBIT_RIGHT_WHEEL, 30);
    bare_record_writes(robot);
    evaluator_calls.store(0);
    _quibbit_line_tracer_mode(slot, c.mode, counting_finished_evaluator);
    // A waiting command returns only after a cycle has evaluated; an at-once mode never installs
    // the evaluator.
    EXPECT_EQ(evaluator_calls.load() > 0, c.waits);
    ASSERT_EQ(write_journal().count(), 3);
    EXPECT_EQ(write_journal().records[0].index, QUIBBIT_INDEX_LEFT_WHEEL);
    EXPECT_EQ(write_journal().records[0].value, 0);
    EXPECT_EQ(write_journal().records[1].index, QUIBBIT_INDEX_RIGHT_WHEEL);
    EXPECT_EQ(write_journal().records[1].value, 0);
    EXPECT_EQ(write_journal().records[2].index, QUIBBIT_INDEX_LINE_TRACER_MODE);
    EXPECT_EQ(write_journal().records[2].value, c.mode);
    EXPECT_EQ(bare_read(robot, QUIBBIT_INDEX_LEFT_WHEEL), 0);
    EXPECT_EQ(bare_read(robot, QUIBBIT_INDEX_RIGHT_WHEEL), 0);
    EXPECT_EQ(bare_read(robot, QUIBBIT_INDEX_LINE_TRACER_MODE), c.stored);
  }
}

TEST_F(QuibbitLineTracer, EvaluatorEndsOnlyOnAFreshReportOfTheEnd) {
  BareQuibbit* robot = bare_quibbit_create();  // slot 0
  ASSERT_EQ(robot->index, 0);
  // Each cycle: a state byte put (or none, -1), the latch, then both evaluators.
  const struct {
    int32_t put;
    int32_t finished;
  } cycles[] = {
      {-1, 0},               // nothing reported yet
      {0x41, 0},             // an event of another value
      {0x42, 0}, {0x40, 1},  // the end
      {-1, 0},               // the value is still 0x40, but the event is gone
      {0x40, 1}, {0x41, 0},
  };
  for (const auto& c : cycles) {
    SCOPED_TRACE(c.put);
    if (c.put >= 0) bare_put(robot, LTS, c.put);
    bare_latch_sensory(robot);
    EXPECT_EQ(_quibbit_line_tracer_mode_callback(0), c.finished);
    EXPECT_EQ(_quibbit_line_tracer_mode_evaluate(nullptr), c.finished);
  }
}

TEST_F(QuibbitLineTracer, EvaluatorFinishesForAnEmptySlot) {
  EXPECT_EQ(_quibbit_line_tracer_mode_evaluate(nullptr), 1);
  BareQuibbit* robot = bare_quibbit_create();
  EXPECT_EQ(_quibbit_line_tracer_mode_callback(robot->index + 1), 1);
  EXPECT_EQ(_quibbit_line_tracer_mode_callback(-1), 1);
  _robot_group_dispose(0, robot->index);
  EXPECT_EQ(_quibbit_line_tracer_mode_callback(0), 1);
}

// The robot's side, once mode 4 is selected: two other states, then the end, a few cycles apart.
void report_manoeuvre(BareQuibbit* robot, int32_t) {
  if (bare_read(robot, QUIBBIT_INDEX_LINE_TRACER_MODE) != 4) return;
  const int32_t k = robot->scratch.fetch_add(1, std::memory_order_acq_rel);
  if (k == 0) bare_put(robot, LTS, 0x41);
  if (k == 3) bare_put(robot, LTS, 0x42);
  if (k == 6) bare_put(robot, LTS, 0x40);
}

TEST_F(QuibbitLineTracer, WaitingModeReturnsAfterTheRobotReportsTheEnd) {
  BareQuibbit* robot = bare_quibbit_create();
  ASSERT_EQ(robot->index, 0);
  robot->script.store(report_manoeuvre);
  _runner_start();
  _quibbit_line_tracer_mode(0, 4, _quibbit_line_tracer_mode_evaluate);
  EXPECT_GE(robot->scratch.load(), 7);
}

TEST_F(QuibbitLineTracer, WaitEndsWhenTheRobotIsDisposed) {
  bare_quibbit_create();
  _runner_start();
  std::atomic<bool> done{false};
  std::thread command([&] {
    _quibbit_line_tracer_mode(0, 5, _quibbit_line_tracer_mode_evaluate);
    done.store(true);
  });
  // The evaluator is installed after the mode is written: once the runner holds it, the
  // command's writes are over.
  ASSERT_TRUE(poll_until(
      [] { return _runner_get()->evaluator.load(std::memory_order_acquire) != nullptr; }));
  _robot_group_dispose(0, 0);
  EXPECT_TRUE(poll_until([&] { return done.load(); }));
  command.join();
}

TEST_F(QuibbitLineTracer, SpeedIsTruncatedAndClampedInTheDevice) {
  const struct {
    double speed;
    int32_t written;
    int32_t stored;
  } cases[] = {{9.9, 9, 8},         {0, 0, 1}, {3.7, 3, 3},
               {-5, -5, 1},         {8, 8, 8}, {std::numeric_limits<double>::quiet_NaN(), 0, 1},
               {1e20, INT32_MAX, 8}};
  BareQuibbit* robot = bare_quibbit_create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    bare_record_writes(robot);
    _quibbit_line_tracer_speed(robot->index, c.speed);
    ASSERT_EQ(write_journal().count(), 1);
    EXPECT_EQ(write_journal().records[0].index, QUIBBIT_INDEX_LINE_TRACER_SPEED);
    EXPECT_EQ(write_journal().records[0].value, c.written);
    EXPECT_EQ(bare_read(robot, QUIBBIT_INDEX_LINE_TRACER_SPEED), c.stored);
  }
  bare_record_writes(robot);
  _quibbit_line_tracer_speed(robot->index + 1, 3);
  _quibbit_line_tracer_mode(robot->index + 1, 4, counting_finished_evaluator);
  EXPECT_EQ(write_journal().count(), 0);
}

}  // namespace
}  // namespace vantle::test

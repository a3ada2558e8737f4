// The board moves on a bare robot: the starting writes, then each state machine called cycle by
// cycle with scripted floor readings, checking the result, state, count and wheel writes of every
// cycle; the steering arithmetic; states no command sets; empty slots; and a forward step run to
// its end by the runner.
#include "vantle/quibbit/quibbit_board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group_operations.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {
namespace {

constexpr int32_t LW = QUIBBIT_INDEX_LEFT_WHEEL;
constexpr int32_t RW = QUIBBIT_INDEX_RIGHT_WHEEL;
constexpr int32_t NONE = -1000;

// One cycle: the floor readings put before the evaluator runs, and what it must give and leave.
// `left`/`right` are the wheel values written in this cycle (as given, before clamping), or NONE
// when the cycle writes no wheel.
struct Cycle {
  int32_t left_floor;
  int32_t right_floor;
  int32_t result;
  int32_t state;
  int32_t count;
  int32_t left = NONE;
  int32_t right = NONE;
};

std::vector<Cycle> repeat(int32_t times, const Cycle& cycle) {
  return std::vector<Cycle>(static_cast<size_t>(times), cycle);
}

std::vector<Cycle> join(std::initializer_list<std::vector<Cycle>> parts) {
  std::vector<Cycle> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Run-out cycles on straight floors with the count going from `first` to `last`.
std::vector<Cycle> counting_run_out(int32_t first, int32_t last) {
  std::vector<Cycle> cycles;
  for (int32_t count = first; count <= last; ++count)
    cycles.push_back({40, 40, 0, 2, count, 45, 45});
  return cycles;
}

struct Move {
  const char* name;
  void (*start)(int32_t slot, Evaluator evaluator);
  int32_t (*callback)(int32_t slot);
  int32_t start_left;
  int32_t start_right;
};

const Move FORWARD = {"forward", _quibbit_board_forward, _quibbit_board_forward_callback, 45, 45};
const Move LEFT = {"left", _quibbit_board_left, _quibbit_board_left_callback, -45, 45};
const Move RIGHT = {"right", _quibbit_board_right, _quibbit_board_right_callback, 45, -45};

// Handed to starts that must not wait: counts its calls, and ends a wait at once if one began.
std::atomic<int32_t> evaluations{0};
int32_t never_called(void*) {
  evaluations.fetch_add(1, std::memory_order_acq_rel);
  return 1;
}

class QuibbitBoard : public ::testing::Test {
 protected:
  void TearDown() override { dispose_all(); }

  // Starts the move on a fresh robot (left in a stale state first, to see the start reset it) and
  // checks the starting writes. The runner is not cycling, so the start's wait returns at once.
  BareQuibbit* start(const Move& move) {
    BareQuibbit* robot = bare_quibbit_create();
    robot->board_state.store(4);
    robot->board_count.store(9);
    _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 3);
    bare_record_writes(robot);
    move.start(robot->index, never_called);
    EXPECT_EQ(robot->board_state.load(), 1);
    EXPECT_EQ(robot->board_count.load(), 0);
    EXPECT_EQ(write_journal().count(), 3);
    EXPECT_EQ(write_journal().records[0].index, QUIBBIT_INDEX_LINE_TRACER_MODE);
    EXPECT_EQ(write_journal().records[0].value, 0);
    EXPECT_EQ(write_journal().records[1].index, LW);
    EXPECT_EQ(write_journal().records[1].value, move.start_left);
    EXPECT_EQ(write_journal().records[2].index, RW);
    EXPECT_EQ(write_journal().records[2].value, move.start_right);
    return robot;
  }

  // Runs the cycles through the callback as the runner would: put, latch, evaluate.
  void run(BareQuibbit* robot, const std::function<int32_t()>& evaluate,
           const std::vector<Cycle>& cycles) {
    for (size_t k = 0; k < cycles.size(); ++k) {
      const Cycle& c = cycles[k];
      SCOPED_TRACE(testing::Message()
                   << "cycle " << k + 1 << " floors " << c.left_floor << "/" << c.right_floor);
      bare_put_floor(robot, c.left_floor, c.right_floor);
      bare_latch_sensory(robot);
      const int32_t before = write_journal().count();
      EXPECT_EQ(evaluate(), c.result);
      EXPECT_EQ(robot->board_state.load(), c.state);
      EXPECT_EQ(robot->board_count.load(), c.count);
      const int32_t writes = write_journal().count() - before;
      if (c.left == NONE) {
        EXPECT_EQ(writes, 0);
        continue;
      }
      ASSERT_EQ(writes, 2);
      EXPECT_EQ(write_journal().records[before].index, LW);
      EXPECT_EQ(write_journal().records[before].value, c.left);
      EXPECT_EQ(write_journal().records[before + 1].index, RW);
      EXPECT_EQ(write_journal().records[before + 1].value, c.right);
    }
  }

  void run(BareQuibbit* robot, const Move& move, const std::vector<Cycle>& cycles) {
    const int32_t slot = robot->index;
    run(
        robot, [&move, slot] { return move.callback(slot); }, cycles);
  }
};

TEST_F(QuibbitBoard, ForwardStepFinishesOnTheFourteenthCycle) {
  BareQuibbit* robot = start(FORWARD);
  run(robot, FORWARD,
      join({
          {{40, 40, 0, 1, 1, 45, 45}, {40, 40, 0, 1, 2, 45, 45}},  // two crossing readings
          {{40, 40, 0, 2, 0}},                                     // state change, no steering
          {{40, 40, 0, 2, 1, 45, 45},
           {80, 20, 0, 2, 2, 60, 30},  // run-out steers on the floor readings
           {20, 80, 0, 2, 3, 30, 60},
           {255, 0, 0, 2, 4, 108, -18}},
          counting_run_out(5, 10),
          {{40, 40, 1, 2, 10, 0, 0}},  // the fourteenth cycle stops and finishes
      }));
  EXPECT_EQ(bare_read(robot, LW), 0);
  EXPECT_EQ(bare_read(robot, RW), 0);
}

TEST_F(QuibbitBoard, ForwardCountsOnlyConsecutiveCrossingReadings) {
  BareQuibbit* robot = start(FORWARD);
  run(robot, FORWARD,
      {
          {40, 40, 0, 1, 1, 45, 45},
          {50, 40, 0, 1, 0, 47, 42},  // 50 is not a crossing reading: count back to 0
          {49, 49, 0, 1, 1, 45, 45},
          {40, 60, 0, 1, 0, 40, 50},
          {0, 0, 0, 1, 1, 45, 45},
          {49, 0, 0, 1, 2, 57, 32},
          {200, 200, 0, 2, 0},  // after two: the next cycle changes state whatever the floor
          {200, 200, 0, 2, 1, 45, 45},
      });
}

TEST_F(QuibbitBoard, ForwardSteeringIsSinglePrecisionTruncatedThenClamped) {
  const struct {
    int32_t left_floor;
    int32_t right_floor;
    int32_t left_given;
    int32_t right_given;
    int32_t left_stored;
    int32_t right_stored;
  } cases[] = {
      {80, 20, 60, 30, 60, 30},     {20, 80, 30, 60, 30, 60},
      {255, 0, 108, -18, 100, -18}, {0, 255, -18, 108, -18, 100},
      {41, 40, 45, 44, 45, 44},     {1, 200, -4, 94, -4, 94},  // -4.75 truncates to -4
      {40, 41, 44, 45, 44, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left_floor << "/" << c.right_floor);
    BareQuibbit* robot = start(FORWARD);
    const int32_t count = c.left_floor <= 49 && c.right_floor <= 49 ? 1 : 0;
    run(robot, FORWARD, {{c.left_floor, c.right_floor, 0, 1, count, c.left_given, c.right_given}});
    EXPECT_EQ(bare_read(robot, LW), c.left_stored);
    EXPECT_EQ(bare_read(robot, RW), c.right_stored);
  }
}

// The turns, written for the left turn: `side` is the floor sensor on the side of the turn.
// The right turn plays the same script with the two floors swapped.
std::vector<Cycle> turn_script(bool left_turn) {
  auto c = [left_turn](int32_t side, int32_t other, int32_t result, int32_t state, int32_t count,
                       int32_t side_wheel = NONE, int32_t other_wheel = NONE) {
    Cycle cycle{side, other, result, state, count, side_wheel, other_wheel};
    if (!left_turn) {
      std::swap(cycle.left_floor, cycle.right_floor);
      std::swap(cycle.left, cycle.right);
    }
    return cycle;
  };
  return {
      c(60, 0, 0, 1, 1),            // high
      c(40, 0, 0, 1, 1),            // not high: neither counts nor resets
      c(50, 0, 0, 1, 1),            // 50 is not high
      c(51, 0, 0, 1, 2),            // second high
      c(5, 0, 0, 2, 0),             // after two: state 2 whatever the reading
      c(20, 0, 0, 2, 0),            // 20 is not low
      c(19, 0, 0, 3, 0),            // low
      c(10, 0, 0, 3, 1),            // low
      c(30, 0, 0, 3, 1),            // not low: neither counts nor resets
      c(0, 0, 0, 3, 2),             // second low
      c(200, 0, 0, 4, 0),           // after two: state 4 whatever the reading
      c(50, 0, 0, 4, 0),            // not high
      c(51, 0, 0, 5, 0),            // high: alignment from the next cycle
      c(10, 60, 0, 5, 0, -25, 25),  // difference -50
      c(11, 40, 0, 5, 0, -14, 14),  // -14.5 truncated before the sign change
      c(20, 40, 0, 5, 0, -10, 10),
      c(30, 44, 1, 5, 0, 0, 0),  // difference -14: stop and finish
  };
}

TEST_F(QuibbitBoard, TurnsStepThroughTheirFiveStates) {
  for (const Move* move : {&LEFT, &RIGHT}) {
    SCOPED_TRACE(move->name);
    BareQuibbit* robot = start(*move);
    run(robot, *move, turn_script(move == &LEFT));
    EXPECT_EQ(bare_read(robot, LW), 0);
    EXPECT_EQ(bare_read(robot, RW), 0);
  }
}

TEST_F(QuibbitBoard, TurnAlignmentExamples) {
  // Left turn: difference LeftFloor - RightFloor; right turn: RightFloor - LeftFloor.
  const struct {
    const Move* move;
    int32_t left_floor;
    int32_t right_floor;
    int32_t result;
    int32_t left;
    int32_t right;
  } cases[] = {
      {&LEFT, 10, 60, 0, -25, 25},   {&LEFT, 30, 44, 1, 0, 0},       {&LEFT, 60, 10, 1, 0, 0},
      {&RIGHT, 60, 10, 0, 25, -25},  {&RIGHT, 44, 30, 1, 0, 0},      {&RIGHT, 10, 60, 1, 0, 0},
      {&LEFT, 0, 255, 0, -127, 127}, {&RIGHT, 255, 0, 0, 127, -127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.move->name << " " << c.left_floor << "/" << c.right_floor);
    BareQuibbit* robot = start(*c.move);
    robot->board_state.store(5);
    run(robot, *c.move, {{c.left_floor, c.right_floor, c.result, 5, 0, c.left, c.right}});
  }
}

TEST_F(QuibbitBoard, StatesNoCommandSetsDoNothing) {
  const struct {
    const Move* move;
    int32_t state;
  } cases[] = {{&FORWARD, 0}, {&FORWARD, 3}, {&FORWARD, -1}, {&LEFT, 0},
               {&LEFT, 6},    {&RIGHT, 0},   {&RIGHT, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.move->name << " state " << c.state);
    BareQuibbit* robot = start(*c.move);
    robot->board_state.store(c.state);
    robot->board_count.store(7);
    run(robot, *c.move, repeat(3, {10, 10, 0, c.state, 7}));
  }
}

TEST_F(QuibbitBoard, SlotZeroEvaluatorsRunTheSlotZeroMachines) {
  BareQuibbit* robot = bare_quibbit_create();
  ASSERT_EQ(robot->index, 0);
  const struct {
    const Move* move;
    int32_t (*evaluate)(void*);
  } cases[] = {{&FORWARD, _quibbit_board_forward_evaluate},
               {&LEFT, _quibbit_board_left_evaluate},
               {&RIGHT, _quibbit_board_right_evaluate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move->name);
    c.move->start(0, never_called);
    bare_record_writes(robot);
    robot->board_state.store(c.move == &FORWARD ? 2 : 5);
    robot->board_count.store(c.move == &FORWARD ? 10 : 0);
    run(robot, [&c] { return c.evaluate(nullptr); },
        {{40, 40, 1, c.move == &FORWARD ? 2 : 5, c.move == &FORWARD ? 10 : 0, 0, 0}});
  }
}

TEST_F(QuibbitBoard, EmptySlotFinishesAndStartsNothing) {
  for (auto evaluate : {_quibbit_board_forward_evaluate, _quibbit_board_left_evaluate,
                        _quibbit_board_right_evaluate}) {
    EXPECT_EQ(evaluate(nullptr), 1);
  }
  BareQuibbit* robot = bare_quibbit_create();
  const int32_t empty = robot->index + 1;
  bare_record_writes(robot);
  _runner_start();
  evaluations.store(0);
  for (const Move* move : {&FORWARD, &LEFT, &RIGHT}) {
    SCOPED_TRACE(move->name);
    EXPECT_EQ(move->callback(empty), 1);
    EXPECT_EQ(move->callback(-1), 1);
    move->start(empty, never_called);
  }
  EXPECT_EQ(evaluations.load(), 0);
  EXPECT_EQ(write_journal().count(), 0);
  _robot_group_dispose(0, robot->index);
  for (const Move* move : {&FORWARD, &LEFT, &RIGHT}) EXPECT_EQ(move->callback(0), 1);
}

// Runner-driven forward step: both floors read 40 on every cycle.
std::atomic<int32_t> forward_evaluations{0};
int32_t counting_forward(void* arg) {
  forward_evaluations.fetch_add(1, std::memory_order_acq_rel);
  return _quibbit_board_forward_evaluate(arg);
}
void floors_at_40(BareQuibbit* robot, int32_t) {
  bare_put_floor(robot, 40, 40);
}

TEST_F(QuibbitBoard, ForwardStepRunByTheRunnerReturnsAfterFourteenCycles) {
  BareQuibbit* robot = bare_quibbit_create();
  ASSERT_EQ(robot->index, 0);
  robot->script.store(floors_at_40);
  _runner_start();
  forward_evaluations.store(0);
  _quibbit_board_forward(0, counting_forward);
  EXPECT_EQ(forward_evaluations.load(), 14);
  EXPECT_EQ(robot->board_state.load(), 2);
  EXPECT_EQ(bare_read(robot, LW), 0);
  EXPECT_EQ(bare_read(robot, RW), 0);
}

}  // namespace
}  // namespace vantle::test

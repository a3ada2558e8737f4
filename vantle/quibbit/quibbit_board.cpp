// The board moves and their per-cycle state machines.
#include "vantle/quibbit/quibbit_board.hpp"

#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_use.hpp"

namespace vantle {

namespace {

// Steps a robot across a lined board, forward or by a quarter-agnostic turn, as small state
// machines kept in the robot itself. A starting command resets the shared state and count, sets
// the wheels and blocks in wait_until; each evaluator call then looks the robot up again, reads
// the floor sensors and either moves the state on, steers or stops. Forward and turns share the
// same two fields, so one robot can run only one board move at a time, and the evaluator passed in
// must step the same slot as the command.
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

int32_t state_of(const QuibbitRobot* robot) {
  return robot->board_state.load(kAcquire);
}
int32_t count_of(const QuibbitRobot* robot) {
  return robot->board_count.load(kAcquire);
}
void set_state(QuibbitRobot* robot, int32_t state) {
  robot->board_state.store(state, kRelease);
}
void set_count(QuibbitRobot* robot, int32_t count) {
  robot->board_count.store(count, kRelease);
}
// A separate load and store, not one atomic increment: it counts correctly only while a single
// thread steps the robot.
void add_count(QuibbitRobot* robot) {
  set_count(robot, count_of(robot) + 1);
}

int32_t left_floor(QuibbitRobot* robot) {
  return _robot_read(robot, QUIBBIT_LEFT_FLOOR);
}
int32_t right_floor(QuibbitRobot* robot) {
  return _robot_read(robot, QUIBBIT_RIGHT_FLOOR);
}

// The integer difference of two readings, taken wide so that no reading can overflow it.
int64_t difference(int32_t a, int32_t b) {
  return static_cast<int64_t>(a) - static_cast<int64_t>(b);
}

// Negation that cannot overflow.
int32_t negate(int32_t value) {
  // Needed for extreme readings: INT32_MIN against INT32_MAX gives an alignment speed of
  // INT32_MIN, which has no positive counterpart.
  return value == INT32_MIN ? INT32_MAX : -value;
}

void set_wheels(QuibbitRobot* robot, int32_t left, int32_t right) {
  _robot_write(robot, QUIBBIT_LEFT_WHEEL, left);
  _robot_write(robot, QUIBBIT_RIGHT_WHEEL, right);
}

void forward_steering(QuibbitRobot* robot) {
  // Steers toward the side with the lower reading. With left 60 and right 20, d is 40 and the
  // wheels get 55 and 35; with d = 1 they get 45 and 44, since both results are truncated.
  const float d = static_cast<float>(difference(left_floor(robot), right_floor(robot)));
  const float base = static_cast<float>(QUIBBIT_BOARD_BASE_SPEED);
  const float left = base + QUIBBIT_BOARD_FORWARD_GAIN * d;
  const float right = base - QUIBBIT_BOARD_FORWARD_GAIN * d;
  set_wheels(robot, _quibbit_truncate(left), _quibbit_truncate(right));
}

void start(int32_t slot, Evaluator evaluator, int32_t left, int32_t right, const char* name) {
  {
    const RobotUse use;
    QuibbitRobot* robot = _quibbit_find(slot, name);
    if (robot == nullptr) return;
    // The count goes first: a thread that acquires the new state 1 then also sees the zero count,
    // not one left by an earlier move.
    set_count(robot, 0);
    set_state(robot, 1);
    _robot_write(robot, QUIBBIT_LINE_TRACER_MODE, 0);
    set_wheels(robot, left, right);
  }
  // Outside the use: the evaluator looks the robot up afresh every cycle.
  wait_until(evaluator, nullptr);
}

// The turn state machine. `turning` reads the floor sensor on the side of the turn, `other` the
// one on the far side; the alignment speed goes to the turning side's wheel negated.
int32_t turn_step(QuibbitRobot* robot, bool to_the_left) {
  auto turning = to_the_left ? left_floor : right_floor;
  auto other = to_the_left ? right_floor : left_floor;
  switch (state_of(robot)) {
    case 1:
      // The count is tested before the sensor is read, so the second high reading only fills the
      // count and the next cycle changes state. Readings that are not high leave the count alone,
      // so the two need not be consecutive.
      if (count_of(robot) >= QUIBBIT_BOARD_READINGS_PER_STATE) {
        set_count(robot, 0);
        set_state(robot, 2);
      } else if (turning(robot) > QUIBBIT_BOARD_HIGH_ABOVE) {
        add_count(robot);
      }
      return 0;
    case 2:
      // One low reading is enough here and is not counted; state 3 starts from the zero left by
      // state 1 and needs two low readings of its own.
      if (turning(robot) < QUIBBIT_BOARD_LOW_BELOW) set_state(robot, 3);
      return 0;
    case 3:
      if (count_of(robot) >= QUIBBIT_BOARD_READINGS_PER_STATE) {
        set_count(robot, 0);
        set_state(robot, 4);
      } else if (turning(robot) < QUIBBIT_BOARD_LOW_BELOW) {
        add_count(robot);
      }
      return 0;
    case 4:
      if (turning(robot) > QUIBBIT_BOARD_HIGH_ABOVE) set_state(robot, 5);
      return 0;
    case 5: {
      const int64_t d = difference(turning(robot), other(robot));
      // The turning side may still read up to 14 below the other: 30 against 44 ends the turn, 30
      // against 45 goes on.
      if (d >= QUIBBIT_BOARD_ALIGNMENT_LIMIT) {
        set_wheels(robot, 0, 0);
        return 1;
      }
      // Here d is at most -15, so speed is negative: the turning side's wheel runs backward and
      // the other forward, which continues the turn ever more slowly as the readings converge. For
      // d = -40 the wheels get -20 and 20, for d = -15 they get -7 and 7.
      const int32_t speed = _quibbit_truncate(QUIBBIT_BOARD_ALIGNMENT_GAIN * static_cast<float>(d));
      if (to_the_left) {
        set_wheels(robot, speed, negate(speed));
      } else {
        set_wheels(robot, negate(speed), speed);
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

void _quibbit_board_forward(int32_t slot, Evaluator evaluator) {
  start(slot, evaluator, QUIBBIT_BOARD_BASE_SPEED, QUIBBIT_BOARD_BASE_SPEED, "board_forward");
}

void _quibbit_board_left(int32_t slot, Evaluator evaluator) {
  start(slot, evaluator, -QUIBBIT_BOARD_BASE_SPEED, QUIBBIT_BOARD_BASE_SPEED, "board_left");
}

void _quibbit_board_right(int32_t slot, Evaluator evaluator) {
  start(slot, evaluator, QUIBBIT_BOARD_BASE_SPEED, -QUIBBIT_BOARD_BASE_SPEED, "board_right");
}

int32_t _quibbit_board_forward_callback(int32_t slot) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  if (robot == nullptr) return 1;
  switch (state_of(robot)) {
    case 1:
      // On this cycle the wheels keep their last speeds, as it returns before steering.
      if (count_of(robot) >= QUIBBIT_BOARD_READINGS_PER_STATE) {
        set_count(robot, 0);
        set_state(robot, 2);
        return 0;
      }
      if (left_floor(robot) <= QUIBBIT_BOARD_CROSSING_MAX &&
          right_floor(robot) <= QUIBBIT_BOARD_CROSSING_MAX) {
        add_count(robot);
      } else {
        // Unlike in the turns, a miss clears the count, so the crossing needs two consecutive
        // cycles with both sensors low.
        set_count(robot, 0);
      }
      forward_steering(robot);
      return 0;
    case 2:
      // Ten more steered cycles carry the robot past the line, and the eleventh stops it. State
      // and count stay as they are, so a further call would stop the wheels and give 1 again.
      if (count_of(robot) >= QUIBBIT_BOARD_FORWARD_RUN_OUT) {
        set_wheels(robot, 0, 0);
        return 1;
      }
      add_count(robot);
      forward_steering(robot);
      return 0;
    default:
      return 0;
  }
}

int32_t _quibbit_board_left_callback(int32_t slot) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  return robot == nullptr ? 1 : turn_step(robot, true);
}

int32_t _quibbit_board_right_callback(int32_t slot) {
  const RobotUse use;
  QuibbitRobot* robot = _quibbit_get_robot(slot);
  return robot == nullptr ? 1 : turn_step(robot, false);
}

int32_t _quibbit_board_forward_evaluate(void* arg) {
  (void)arg;
  // Fixed to slot 0 because the starting command passes a null argument, which cannot name a slot.
  return _quibbit_board_forward_callback(0);
}

int32_t _quibbit_board_left_evaluate(void* arg) {
  (void)arg;
  return _quibbit_board_left_callback(0);
}

int32_t _quibbit_board_right_evaluate(void* arg) {
  (void)arg;
  return _quibbit_board_right_callback(0);
}

}  // namespace vantle

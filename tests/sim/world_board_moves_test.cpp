// Board navigation against the simulated world: the step-by-step state machines a PC runs on
// the floor readings (forward to the next crossing, turns in place) are replayed here, packet
// by packet with the PC's reaction delay, to prove that the default world lets every board
// move of the board example finish where it should.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

constexpr double kCycle = 0.02;

enum class Move { kForward, kLeft, kRight };

// The PC side: floor readings as its devices hold them, the wheel values it sends, and the
// board state machine of the move in progress.
class BoardPc {
 public:
  void start(Move move) {
    move_ = move;
    state_ = 1;
    count_ = 0;
    if (move == Move::kForward) set_wheels(45, 45);
    if (move == Move::kLeft) set_wheels(-45, 45);
    if (move == Move::kRight) set_wheels(45, -45);
  }

  // One cycle of the state machine; true when the move is done.
  bool evaluate(int left_floor, int right_floor) {
    switch (move_) {
      case Move::kForward:
        return forward(left_floor, right_floor);
      case Move::kLeft:
        return turn(left_floor, right_floor, true);
      case Move::kRight:
        return turn(right_floor, left_floor, false);
    }
    return true;
  }

  int left() const { return left_; }
  int right() const { return right_; }

 private:
  void set_wheels(int left, int right) {
    left_ = std::clamp(left, -100, 100);
    right_ = std::clamp(right, -100, 100);
  }

  void steer(int left_floor, int right_floor) {
    const float d = static_cast<float>(left_floor - right_floor);
    set_wheels(static_cast<int>(45.0f + 0.25f * d), static_cast<int>(45.0f - 0.25f * d));
  }

  bool forward(int l, int r) {
    if (state_ == 1) {
      if (count_ >= 2) {
        count_ = 0;
        state_ = 2;
      } else if (l <= 49 && r <= 49) {
        ++count_;
        steer(l, r);
      } else {
        count_ = 0;
        steer(l, r);
      }
      return false;
    }
    if (count_ >= 10) {
      set_wheels(0, 0);
      return true;
    }
    ++count_;
    steer(l, r);
    return false;
  }

  // `lead` is the floor sensor on the side the robot turns to.
  bool turn(int lead, int other, bool to_left) {
    switch (state_) {
      case 1:
        if (count_ >= 2) {
          count_ = 0;
          state_ = 2;
        } else if (lead > 50) {
          ++count_;
        }
        return false;
      case 2:
        if (lead < 20) state_ = 3;
        return false;
      case 3:
        if (count_ >= 2) {
          count_ = 0;
          state_ = 4;
        } else if (lead < 20) {
          ++count_;
        }
        return false;
      case 4:
        if (lead > 50) state_ = 5;
        return false;
      default: {
        if (lead - other >= -14) {
          set_wheels(0, 0);
          return true;
        }
        const int speed = static_cast<int>(0.5f * static_cast<float>(lead - other));
        if (to_left) {
          set_wheels(speed, -speed);
        } else {
          set_wheels(-speed, speed);
        }
        return false;
      }
    }
  }

  Move move_ = Move::kForward;
  int state_ = 0;
  int count_ = 0;
  int left_ = 0;
  int right_ = 0;
};

// Runs moves packet by packet: each packet carries the readings to the PC and brings back the
// wheel values the PC decided `delay` packets earlier.
class BoardRun {
 public:
  BoardRun(int delay, double start_offset, double start_heading) : delay_(delay) {
    WorldSetup setup;
    EXPECT_EQ(world_catalog_setup("board", 1, setup), 1);
    setup.robots[0].position.y += start_offset;
    setup.robots[0].heading = start_heading;
    world_ = std::make_unique<World>(std::move(setup));
    for (int k = 0; k < delay_; ++k) sent_.push_back({0, 0});
  }

  // Returns the cycles the move took, or -1 if it did not finish within 10 s.
  int run(Move move) {
    pc_.start(move);
    for (int cycle = 1; cycle <= 500; ++cycle) {
      world_->step(kCycle);
      const RobotModelSensors s = world_->sensors(0);
      RobotModelCommand command;
      command.left_wheel = sent_.front().first;
      command.right_wheel = sent_.front().second;
      sent_.pop_front();
      world_->command(0, command);
      const bool done = pc_.evaluate(s.left_floor, s.right_floor);
      sent_.push_back({pc_.left(), pc_.right()});
      if (done) return cycle;
    }
    return -1;
  }

  // Lets the last wheel values reach the robot and the robot come to rest.
  void settle() {
    for (int k = 0; k < delay_ + 10; ++k) {
      world_->step(kCycle);
      RobotModelCommand command;
      command.left_wheel = sent_.front().first;
      command.right_wheel = sent_.front().second;
      sent_.pop_front();
      sent_.push_back({0, 0});
      world_->command(0, command);
    }
  }

  const World& world() const { return *world_; }

 private:
  int delay_;
  std::unique_ptr<World> world_;
  BoardPc pc_;
  std::deque<std::pair<int, int>> sent_;
};

struct BoardCase {
  const char* name;
  int delay;             // packets between a reading and the wheels it leads to
  double start_offset;   // mm off the line at the start, to the left
  double start_heading;  // degrees
};

class WorldBoardMovesTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(WorldBoardMovesTest, ExampleSequenceEndsOnTheExpectedCrossings) {
  const BoardCase& c = GetParam();
  BoardRun run(c.delay, c.start_offset, radians(c.start_heading));
  const Board& board = run.world().board();
  struct Step {
    Move move;
    int column;
    int row;
    double heading;  // degrees
  };
  // From the middle of line 1 facing east: the next crossing, turn north, one crossing up,
  // turn east, one crossing on.
  const Step steps[] = {{Move::kForward, 1, 1, 0.0},
                        {Move::kLeft, 1, 1, 90.0},
                        {Move::kForward, 1, 2, 90.0},
                        {Move::kRight, 1, 2, 0.0},
                        {Move::kForward, 2, 2, 0.0}};
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("move " + std::to_string(index++));
    const int cycles = run.run(step.move);
    ASSERT_GT(cycles, 0) << "the move did not finish";
    const RobotModel& robot = *run.world().robot(0);
    const Vec2 crossing{board.line_x(step.column), board.line_y(step.row)};
    EXPECT_LT(length(robot.position() - crossing), 15.0)
        << "at " << robot.position().x << ", " << robot.position().y;
    EXPECT_LT(std::abs(degrees(wrap_angle(robot.heading() - radians(step.heading)))), 15.0)
        << "heading " << degrees(robot.heading());
  }
  run.settle();
  const RobotModel& robot = *run.world().robot(0);
  EXPECT_LT(length(robot.position() - Vec2{board.line_x(2), board.line_y(2)}), 15.0);
}

INSTANTIATE_TEST_SUITE_P(Delays, WorldBoardMovesTest,
                         ::testing::Values(BoardCase{"one_packet", 1, 0.0, 0.0},
                                           BoardCase{"two_packets", 2, 0.0, 0.0},
                                           BoardCase{"three_packets", 3, 0.0, 0.0},
                                           BoardCase{"four_packets", 4, 0.0, 0.0},
                                           BoardCase{"left_of_line_turned_left", 1, 5.0, 10.0},
                                           BoardCase{"right_of_line_turned_right", 2, -5.0, -10.0},
                                           BoardCase{"left_of_line_turned_right", 3, 5.0, -10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantle::test

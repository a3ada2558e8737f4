// The simulated robot's own line tracer: manoeuvres that drive to the next crossing and turn,
// reported through state bytes the way a PC waits for them, and continuous line following.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// The PC's side of the line-tracer report: after it sends a new mode, the first state byte
// with bit 6 set other than 0x40 opens the report, changed bytes are events, 0x40 ends it.
class TracerWaiter {
 public:
  void sent_new_mode() { phase_ = 1; }
  // Returns true when this byte ends the wait.
  bool receive(int s) {
    if ((s & 0x40) == 0) return false;
    if (phase_ == 1 && s != 0x40) phase_ = 2;
    if (phase_ == 2 && s != last_) {
      last_ = s;
      if (s == 0x40) {
        phase_ = 0;
        return true;
      }
    }
    return false;
  }

 private:
  int phase_ = 0;
  int last_ = 0;
};

class LineTracerRun {
 public:
  explicit LineTracerRun(const char* world = "board") : world_(catalog_world(world, 1)) {}

  // Sends a new mode as the PC does (toggle flipped) and runs packets until the waiter is done
  // or `limit` seconds have passed. Returns the state bytes received, one per packet.
  std::vector<int> manoeuvre(int mode, double limit = 10.0) {
    command_.line_tracer_mode = mode;
    command_.line_tracer_toggle ^= 128;
    waiter_.sent_new_mode();
    std::vector<int> states;
    for (double t = 0.0; t < limit; t += kPacket) {
      world_.command(0, command_);
      world_.step(kPacket);
      const int s = world_.sensors(0).line_tracer_state;
      states.push_back(s);
      if (waiter_.receive(s)) return states;
    }
    ADD_FAILURE() << "mode " << mode << " never reported its end";
    return states;
  }

  World& world() { return world_; }
  RobotModelCommand& command() { return command_; }
  Vec2 crossing(int column, int row) const {
    return {world_.board().line_x(column), world_.board().line_y(row)};
  }

 private:
  World world_;
  RobotModelCommand command_;
  TracerWaiter waiter_;
};

struct ManoeuvreCase {
  int mode;
  double heading;  // degrees after the manoeuvre, starting east
  bool turns;
};

class WorldLineTracerManoeuvreTest : public ::testing::TestWithParam<ManoeuvreCase> {};

TEST_P(WorldLineTracerManoeuvreTest, DrivesToTheNextCrossingTurnsAndReportsTheEnd) {
  const ManoeuvreCase& c = GetParam();
  LineTracerRun run;
  const std::vector<int> states = run.manoeuvre(c.mode);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), 0x41) << "driving to the crossing";
  EXPECT_EQ(states.back(), 0x40);
  bool turning = false;
  for (int s : states) {
    EXPECT_NE(s & 0x40, 0) << "every report has bit 6 set";
    turning = turning || s == 0x42;
  }
  EXPECT_EQ(turning, c.turns);
  const RobotModel& robot = *run.world().robot(0);
  EXPECT_LT(length(robot.position() - run.crossing(1, 1)), 3.0);
  EXPECT_NEAR(std::abs(wrap_angle(robot.heading() - radians(c.heading))), 0.0, radians(2.0));
  // The robot stays where the manoeuvre left it, still reporting the end.
  const Vec2 end = robot.position();
  for (int k = 0; k < 25; ++k) {
    run.world().command(0, run.command());
    run.world().step(kPacket);
    EXPECT_EQ(run.world().sensors(0).line_tracer_state, 0x40);
  }
  EXPECT_LT(length(run.world().robot(0)->position() - end), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WorldLineTracerManoeuvreTest,
    ::testing::Values(ManoeuvreCase{4, 90.0, true}, ManoeuvreCase{5, -90.0, true},
                      ManoeuvreCase{6, 0.0, false}, ManoeuvreCase{7, 180.0, true},
                      ManoeuvreCase{11, 90.0, true}, ManoeuvreCase{12, -90.0, true},
                      ManoeuvreCase{13, 0.0, false}, ManoeuvreCase{14, 180.0, true}),
    [](const auto& info) { return "mode_" + std::to_string(info.param.mode); });

TEST(WorldLineTracerTest, IntersectionSequenceFinishesEveryManoeuvre) {
  LineTracerRun run;
  // Straight on, left, right, U-turn: the crossing example's order.
  run.manoeuvre(6);
  run.manoeuvre(4);
  run.manoeuvre(5);
  run.manoeuvre(7);
  const RobotModel& robot = *run.world().robot(0);
  EXPECT_LT(length(robot.position() - run.crossing(3, 2)), 3.0);
  EXPECT_NEAR(std::abs(wrap_angle(robot.heading() - radians(180.0))), 0.0, radians(2.0));
  EXPECT_EQ(robot.tracer().finished(), 4);
}

TEST(WorldLineTracerTest, SameModeAgainWithTheToggleFlippedIsANewManoeuvre) {
  LineTracerRun run;
  run.manoeuvre(6);
  run.manoeuvre(6);
  EXPECT_LT(length(run.world().robot(0)->position() - run.crossing(2, 1)), 3.0);
}

TEST(WorldLineTracerTest, RepeatedPacketsWithoutAFlippedToggleStartNothing) {
  LineTracerRun run;
  run.manoeuvre(6);
  const Vec2 end = run.world().robot(0)->position();
  for (int k = 0; k < 100; ++k) {
    run.world().command(0, run.command());
    run.world().step(kPacket);
  }
  EXPECT_LT(length(run.world().robot(0)->position() - end), 0.5);
  EXPECT_EQ(run.world().robot(0)->tracer().finished(), 1);
}

TEST(WorldLineTracerTest, ModeZeroHandsTheWheelsBack) {
  LineTracerRun run;
  run.command().line_tracer_mode = 6;
  run.command().line_tracer_toggle = 128;
  run.world().command(0, run.command());
  run.world().step(0.1);
  EXPECT_TRUE(run.world().robot(0)->tracer().active());
  RobotModelCommand direct = wheels(-50, -50);
  direct.line_tracer_toggle = 128;
  run.world().command(0, direct);
  const double x = run.world().robot(0)->position().x;
  run.world().step(0.5);
  EXPECT_FALSE(run.world().robot(0)->tracer().active());
  EXPECT_LT(run.world().robot(0)->position().x, x - 20.0) << "backing up as told";
}

struct FollowCase {
  int mode;
  int speed;
};

TEST(WorldLineTracerTest, ContinuousModesFollowTheLinesAtTheirSpeed) {
  double previous_distance = 0.0;
  for (const FollowCase c : {FollowCase{1, 2}, FollowCase{2, 5}, FollowCase{3, 8}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " speed " + std::to_string(c.speed));
    LineTracerRun run;
    run.command().line_tracer_speed = c.speed;
    run.command().line_tracer_mode = c.mode;
    run.command().line_tracer_toggle = 128;
    const Board& board = run.world().board();
    double distance = 0.0;
    Vec2 last = run.world().robot(0)->position();
    for (int k = 0; k < 500; ++k) {  // 10 s
      run.world().command(0, run.command());
      run.world().step(kPacket);
      const RobotModelSensors s = run.world().sensors(0);
      EXPECT_EQ(s.line_tracer_state, 0);
      const Vec2 p = run.world().robot(0)->position();
      distance += length(p - last);
      last = p;
      // Never far from a line: the robot's middle stays over one.
      const double off_x = std::abs(std::remainder(p.x - board.origin.x, board.cell));
      const double off_y = std::abs(std::remainder(p.y - board.origin.y, board.cell));
      ASSERT_LT(std::min(off_x, off_y), 6.0) << "at " << p.x << ", " << p.y;
    }
    EXPECT_GT(distance, previous_distance) << "a higher speed goes further";
    EXPECT_GT(distance, 300.0);
    previous_distance = distance;
  }
}

TEST(WorldLineTracerTest, WithoutLinesAManoeuvreStillEnds) {
  LineTracerRun run("open");
  const std::vector<int> states = run.manoeuvre(4);
  EXPECT_EQ(states.back(), 0x40);
  EXPECT_LT(length(run.world().robot(0)->position() - run.world().setup().robots[0].position), 0.5);
}

}  // namespace
}  // namespace vantle::test

// What the user changes in the world from the live page: hands put down, moved and taken away
// (seen by the proximity sensors at once), robots carried elsewhere, inputs held.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "sim/world/robot_model_geometry.hpp"
#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

constexpr double kWest = std::numbers::pi;  // a palm facing a robot that faces east

// 24 mm before the front of robot `k` in a catalog world, where robots face east.
Vec2 before_robot(const World& world, int k) {
  // The offset is in the robot's own frame, so the point follows the robot wherever it stands. A
  // palm given kWest faces the robot only while the robot's heading is 0.
  return world.robot(k)->to_world({robot_geometry::kBodyRadius + 24.0, 0.0});
}

TEST(WorldUserChangesTest, HandPutDownIsSeenAtOnceAndGoneWhenTakenAway) {
  World world(catalog_world("open", 2));
  EXPECT_LT(world.sensors(0).left_proximity, 10);
  // The returned index names the hand in later calls to move_hand and remove_hand; -1 would mean
  // it was refused.
  const int hand = world.add_hand(before_robot(world, 0), kWest);
  ASSERT_GE(hand, 0);
  EXPECT_GE(world.sensors(0).left_proximity, 51) << "seen without the world stepping";
  EXPECT_LT(world.sensors(1).left_proximity, 10) << "only robot 0 has it before it";
  world.step(1.0);
  EXPECT_GE(world.sensors(0).left_proximity, 51) << "a placed hand stays";
  // Both sensors are read again without a step in between, so a move must show at once for the
  // robot it leaves and the one it reaches.
  ASSERT_EQ(world.move_hand(hand, before_robot(world, 1), kWest), 1);
  EXPECT_LT(world.sensors(0).left_proximity, 10);
  EXPECT_GE(world.sensors(1).left_proximity, 51);
  ASSERT_EQ(world.remove_hand(hand), 1);
  EXPECT_LT(world.sensors(1).left_proximity, 10);
  EXPECT_EQ(world.remove_hand(hand), 0) << "already gone";
  EXPECT_EQ(world.move_hand(hand, before_robot(world, 1), kWest), 0) << "a gone hand stays gone";
  // A removed hand's index is handed out again, so an index kept after remove_hand can later name
  // a different hand.
  EXPECT_EQ(world.add_hand(before_robot(world, 1), kWest), hand) << "its place is taken again";
}

TEST(WorldUserChangesTest, HandRecordKeepsWhereItWasAndWhenItWasAway) {
  World world(catalog_world("open", 1));
  const int hand = world.add_hand({300.0, 150.0}, kWest);
  world.step(0.5);
  world.move_hand(hand, {300.0, 200.0}, kWest);
  world.move_hand(hand, {300.0, 201.0}, kWest);  // too small a move to record
  world.step(0.5);
  world.remove_hand(hand);
  const auto& history = world.hands()[static_cast<std::size_t>(hand)].history();
  // One entry each for putting down at 0 s, the move at 0.5 s and the removal at 1.0 s. The 1 mm
  // move adds none and leaves entry 1 at y = 200.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_TRUE(history[0].present);
  // The record holds the two ends a and b; their midpoint is the position passed to add_hand.
  EXPECT_NEAR((history[0].a.y + history[0].b.y) / 2, 150.0, 1e-9);
  EXPECT_NEAR(history[1].time, 0.5, 1e-9);
  EXPECT_NEAR((history[1].a.y + history[1].b.y) / 2, 200.0, 1e-9);
  EXPECT_FALSE(history[2].present);
  EXPECT_NEAR(history[2].time, 1.0, 1e-9);
}

TEST(WorldUserChangesTest, ScheduledHandMovedByTheUserLeavesItsSchedule) {
  World world(catalog_world("board", 1));
  ASSERT_EQ(world.hands().size(), 1u);
  ASSERT_TRUE(world.hands()[0].scheduled());
  ASSERT_EQ(world.move_hand(0, {400.0, 50.0}, 0.0), 1);
  // A reference, not a copy, so the checks in the loop see the hand as it is after each step.
  const WorldHand& hand = world.hands()[0];
  EXPECT_FALSE(hand.scheduled());
  // -1 stands for no robot, since index 0 is a real one.
  EXPECT_EQ(hand.robot(), -1);
  for (int k = 0; k < 20; ++k) {
    world.step(0.5);
    ASSERT_TRUE(hand.present());
    EXPECT_NEAR(hand.middle().x, 400.0, 1e-9);
    EXPECT_LT(world.sensors(0).left_proximity, 10) << "never again before robot 0";
  }
}

TEST(WorldUserChangesTest, RefusesWhatCannotBe) {
  World world(catalog_world("open", 1));
  const Vec2 inside{200.0, 150.0};
  // NaN compares false with both bounds, so a test for "below low or above high" alone would let
  // it through.
  const Vec2 outside[] = {{-1.0, 150.0},
                          {200.0, 1e9},
                          {std::nan(""), 150.0},
                          {200.0, std::numeric_limits<double>::infinity()}};
  for (const Vec2& p : outside) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    EXPECT_EQ(world.add_hand(p, 0.0), -1);
    EXPECT_EQ(world.put_robot(0, p, 0.0), 0);
  }
  EXPECT_EQ(world.add_hand(inside, std::nan("")), -1);
  // No hand exists yet, so index 5 is past the end and -1 is before the start; both give 0 and
  // change nothing.
  EXPECT_EQ(world.move_hand(5, inside, 0.0), 0);
  EXPECT_EQ(world.remove_hand(-1), 0);
  EXPECT_EQ(world.put_robot(1, inside, 0.0), 0) << "no robot 1";
  EXPECT_EQ(world.set_input(1, 0, true), 0);
  EXPECT_EQ(world.set_input(0, 2, true), 0);
  // Filling every place relies on the refused calls above having left no hand behind. The hands
  // share one spot, so overlapping is allowed.
  for (int k = 0; k < World::kMaxHands; ++k) ASSERT_GE(world.add_hand(inside, 0.0), 0);
  EXPECT_EQ(world.add_hand(inside, 0.0), -1) << "no more than kMaxHands at once";
  // Freeing place 3 makes room for exactly one hand, which takes that index, so the list does not
  // grow.
  world.remove_hand(3);
  EXPECT_EQ(world.add_hand(inside, 0.0), 3);
  EXPECT_EQ(world.hands().size(), static_cast<std::size_t>(World::kMaxHands));
}

TEST(WorldUserChangesTest, RobotPutDownElsewhereKeepsItsRecordAndDrivesOn) {
  World world(catalog_world("open", 1));
  world.command(0, wheels(50, 50));
  world.step(1.0);
  const std::size_t points = world.robot(0)->path().size();
  const std::size_t changes = world.robot(0)->timeline().size();
  ASSERT_EQ(world.put_robot(0, {300.0, 250.0}, std::numbers::pi / 2), 1);
  const RobotModel& robot = *world.robot(0);
  EXPECT_NEAR(robot.position().x, 300.0, 1e-9);
  EXPECT_NEAR(robot.position().y, 250.0, 1e-9);
  EXPECT_NEAR(robot.heading(), std::numbers::pi / 2, 1e-9);
  // Only the motion is cleared: the wheel command of 50 stays in force and moves the robot again
  // at the next step.
  EXPECT_EQ(robot.left_speed(), 0.0) << "put down at rest";
  // The put_down mark belongs on the point where the robot lands, not on the last point it drove
  // to.
  ASSERT_EQ(robot.path().size(), points + 1) << "the path so far is kept";
  EXPECT_TRUE(robot.path().back().put_down);
  EXPECT_FALSE(robot.path()[points - 1].put_down);
  EXPECT_EQ(robot.timeline().size(), changes);
  world.step(0.5);
  EXPECT_GT(robot.position().y, 260.0) << "drives on north as it was told";
  EXPECT_NEAR(robot.position().x, 300.0, 1.0);
  // Put down into a wall: pushed back into the arena.
  ASSERT_EQ(world.put_robot(0, {1.0, 150.0}, 0.0), 1);
  // x = 1 lies inside the arena, so the call is accepted, unlike x = -1, but the body would
  // overlap the wall. The centre ends at least one body radius from it, give or take rounding.
  EXPECT_GE(robot.position().x, robot_geometry::kBodyRadius - 1e-9);
}

TEST(WorldUserChangesTest, HeldInputsReadAsTheUserHoldsThem) {
  struct Case {
    int input;
    bool pressed;
    int io_mode;
    int reading;
  };
  // The two inputs run opposite ways: pressed, input 0 reads high and input 1 reads 0. Mode 0 has
  // 255 as its high value and mode 1 has 1, so input 1 released reads 255 or 1.
  const Case cases[] = {
      {0, true, 0, 255}, {0, false, 0, 0},   {0, true, 1, 1}, {0, false, 1, 0},
      {1, true, 0, 0},   {1, false, 0, 255}, {1, true, 1, 0}, {1, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + std::to_string(c.input) + (c.pressed ? " pressed" : " released") +
                 " mode " + std::to_string(c.io_mode));
    World world(catalog_world("board", 2));
    // Three states: -1 while the user holds nothing, 1 held pressed, 0 held released.
    EXPECT_EQ(world.input_held(0, c.input), -1);
    ASSERT_EQ(world.set_input(0, c.input, c.pressed), 1);
    EXPECT_EQ(world.input_held(0, c.input), c.pressed ? 1 : 0);
    RobotModelCommand command;
    command.io_mode_a = command.io_mode_b = c.io_mode;
    world.command(0, command);
    // advance_to takes absolute world times, so they must rise. A held input has to read the same
    // at all three.
    for (double t : {0.3, 1.3, 2.6}) {
      world.advance_to(t);
      const RobotModelSensors s = world.sensors(0);
      EXPECT_EQ(c.input == 0 ? s.input_a : s.input_b, c.reading) << "at " << t << " s";
    }
    EXPECT_EQ(world.input_held(1, c.input), -1) << "robot 1 still follows the world";
  }
}

}  // namespace
}  // namespace vantle::test

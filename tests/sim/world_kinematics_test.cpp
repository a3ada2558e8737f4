// Differential-drive motion of a simulated robot: distance for a wheel value and a time, turns
// in place, and the motors' limited acceleration.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "sim/world/robot_model_geometry.hpp"
#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

namespace geo = robot_geometry;

// The sign of the wheel value gives the direction; negative values back up.
struct StraightCase {
  int wheel;       // same value on both wheels
  double seconds;  // time the wheels are commanded
};

// Reaching speed v at acceleration a covers v * v / (2a), half of what full speed would cover in
// that time, so that much is missing from speed times time. At a speed of 100 and an acceleration
// of 500 the loss is 10. This holds only if the run outlasts the spin-up, so a new case must not
// be too short.
TEST(WorldKinematicsTest, StraightRunCoversSpeedTimesTimeLessTheSpinUp) {
  const StraightCase cases[] = {{50, 2.0}, {100, 1.0}, {-30, 1.5}, {25, 3.0}, {-100, 0.5}};
  for (const StraightCase& c : cases) {
    SCOPED_TRACE("wheel " + std::to_string(c.wheel) + " for " + std::to_string(c.seconds) + " s");
    World world(empty_world());
    world.command(0, wheels(c.wheel, c.wheel));
    world.step(c.seconds);
    const double speed = c.wheel * geo::kSpeedPerUnit;
    const double spin_up = speed * speed / (2.0 * geo::kWheelAcceleration);
    // Works on magnitudes and puts the sign back at the end; otherwise the loss would lengthen a
    // backward run instead of shortening it.
    const double expected = std::copysign(std::abs(speed) * c.seconds - spin_up, speed);
    const RobotModel& robot = *world.robot(0);
    EXPECT_NEAR(robot.position().x, expected, 0.01);
    EXPECT_NEAR(robot.position().y, 0.0, 1e-9);
    EXPECT_NEAR(robot.heading(), 0.0, 1e-12);
    EXPECT_NEAR(robot.left_speed(), speed, 1e-9);
  }
}

TEST(WorldKinematicsTest, StopsWithinTheBrakingDistance) {
  World world(empty_world());
  world.command(0, wheels(100, 100));
  world.step(1.0);
  // Taken before the stop command, so only the braking distance is measured.
  const double before = world.robot(0)->position().x;
  world.command(0, wheels(0, 0));
  world.step(1.0);
  const double speed = 100 * geo::kSpeedPerUnit;
  EXPECT_NEAR(world.robot(0)->position().x - before, speed * speed / (2.0 * geo::kWheelBraking),
              0.1);
  // Exactly zero: braking must end at a standstill, not overshoot into reverse or leave a small
  // remainder.
  EXPECT_EQ(world.robot(0)->left_speed(), 0.0);
}

TEST(WorldKinematicsTest, FullTurnInPlaceReturnsToHeadingAndPlace) {
  for (const int wheel : {30, 50, 100}) {
    SCOPED_TRACE("wheel " + std::to_string(wheel));
    // A start away from the origin and a heading other than 0 would reveal a turn that resets
    // either one.
    World world(empty_world({10.0, 20.0}, 0.5));
    const double speed = wheel * geo::kSpeedPerUnit;
    // Time at full speed for one revolution, plus what spinning up loses and braking adds.
    const double seconds = 2.0 * std::numbers::pi * geo::kWheelBase / (2.0 * speed) +
                           speed / (2.0 * geo::kWheelAcceleration) -
                           speed / (2.0 * geo::kWheelBraking);
    world.command(0, wheels(-wheel, wheel));
    world.step(seconds);
    world.command(0, wheels(0, 0));
    world.step(0.5);
    const RobotModel& robot = *world.robot(0);
    // The angle is wrapped because a full turn may leave the heading 2 pi larger than at the
    // start.
    EXPECT_NEAR(wrap_angle(robot.heading() - 0.5), 0.0, radians(0.5));
    EXPECT_NEAR(robot.position().x, 10.0, 1e-9);
    EXPECT_NEAR(robot.position().y, 20.0, 1e-9);
  }
}

TEST(WorldKinematicsTest, TurnRateFollowsTheWheelSpeeds) {
  struct Case {
    int left;
    int right;
  };
  for (const Case c : {Case{-40, 40}, Case{40, -40}, Case{0, 60}, Case{-100, 100}}) {
    SCOPED_TRACE(std::to_string(c.left) + ", " + std::to_string(c.right));
    World world(empty_world());
    world.command(0, wheels(c.left, c.right));
    world.step(0.3);  // past the spin-up
    const double before = world.robot(0)->heading();
    world.step(0.1);
    // Right minus left speed over the wheel base: {0, 60} turns about the standing left wheel, and
    // {40, -40} gives a negative rate.
    const double rate = (c.right - c.left) * geo::kSpeedPerUnit / geo::kWheelBase;
    EXPECT_NEAR(wrap_angle(world.robot(0)->heading() - before), rate * 0.1, 1e-9);
  }
}

TEST(WorldKinematicsTest, UnequalWheelsDriveACircleOfTheExpectedRadius) {
  World world(empty_world());
  // Left 20, right 40: radius B/2 * (40 + 20) / (40 - 20) about a centre to the left.
  world.command(0, wheels(20, 40));
  world.step(0.2);  // both wheels reach their speeds
  // The robot already curves while the wheels spin up, so the circle is worked out from where it
  // is afterwards, not from the origin.
  const Vec2 p0 = world.robot(0)->position();
  const double h0 = world.robot(0)->heading();
  // (40 + 20) / (40 - 20) = 3, so the radius is one and a half wheel bases.
  const double radius = geo::kWheelBase / 2.0 * 3.0;
  // The centre lies one radius to the robot's left, turned by its heading into world coordinates.
  const Vec2 centre = p0 + rotate({0.0, radius}, h0);
  for (int k = 0; k < 50; ++k) {
    world.step(0.1);
    EXPECT_NEAR(length(world.robot(0)->position() - centre), radius, 1e-6);
  }
}

}  // namespace
}  // namespace vantle::test

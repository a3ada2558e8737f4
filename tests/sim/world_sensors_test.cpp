// Sensors of a simulated robot as the world makes them: floor readings over the board's lines,
// proximity to walls and the hand, the accelerometer's gravity and collision jolts, the
// extension-port inputs and the constant light and temperature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim/challenge/challenge.hpp"
#include "sim/world/robot_model_geometry.hpp"
#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

namespace geo = robot_geometry;

constexpr double kQuarter = std::numbers::pi / 2.0;

// One 200 mm cell with 16 mm lines, and the robot facing north in its middle.
WorldSetup one_cell_world() {
  WorldSetup setup = empty_world({100.0, 100.0}, kQuarter);
  setup.board.origin = {0.0, 0.0};
  setup.board.cell = 200.0;
  setup.board.columns = 1;
  setup.board.rows = 1;
  setup.board.line_width = 16.0;
  return setup;
}

TEST(WorldSensorsTest, FloorSensorBlendsFromWhiteToBlackAcrossALine) {
  World world(one_cell_world());
  // Facing north, the left sensor is 10 mm west of the robot: it crosses the line x = 200 as
  // the robot moves east. Spot radius 4 mm, line 16 mm wide.
  struct Case {
    double offset;  // sensor centre minus line centre, mm
    int low;
    int high;
  };
  const Case cases[] = {{-20.0, 100, 100}, {-12.5, 100, 100}, {-8.0, 50, 60}, {-3.5, 10, 10},
                        {0.0, 10, 10},     {5.0, 10, 40},     {9.0, 60, 90},  {13.0, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset));
    world.robot(0)->place({200.0 + c.offset + 10.0, 100.0}, kQuarter, 0.0);
    const int reading = world.floor_reading(0, geo::kLeftFloorSensor);
    EXPECT_GE(reading, c.low);
    EXPECT_LE(reading, c.high);
  }
  // Sweeping across, the reading falls to black and rises again, never jumping back.
  int previous = 100;
  bool rising = false;
  for (double offset = -16.0; offset <= 16.0; offset += 0.25) {
    world.robot(0)->place({200.0 + offset + 10.0, 100.0}, kQuarter, 0.0);
    const int reading = world.floor_reading(0, geo::kLeftFloorSensor);
    if (reading > previous) rising = true;
    if (rising) {
      EXPECT_GE(reading, previous) << "offset " << offset;
    } else {
      EXPECT_LE(reading, previous) << "offset " << offset;
    }
    previous = reading;
  }
  EXPECT_EQ(previous, 100);
}

TEST(WorldSensorsTest, DefaultStartStraddlesTheLineAndACrossingReadsDark) {
  World world(catalog_world("board", 1));
  const RobotModelSensors start = world.sensors(0);
  // Both sensors see part of the line: above the crossing threshold, below plain white.
  EXPECT_GT(start.left_floor, 50);
  EXPECT_LT(start.left_floor, 100);
  EXPECT_EQ(start.left_floor, start.right_floor);
  // A robot centred on its line is on it for a challenge's judge.
  EXPECT_LT(start.left_floor, kChallengeLineFloor);
  const Board& board = world.board();
  // Sensors over the crossing ahead: both at most 49.
  world.robot(0)->place({board.line_x(1) - geo::kLeftFloorSensor.x, board.line_y(1)}, 0.0, 0.0);
  const RobotModelSensors crossing = world.sensors(0);
  EXPECT_LE(crossing.left_floor, 49);
  EXPECT_LE(crossing.right_floor, 49);
}

// A wall across the robot's way, `distance` mm in front of its proximity sensors.
int proximity_at(double distance, double heading = 0.0) {
  WorldSetup setup = empty_world({500.0 - geo::kLeftProximitySensor.x - distance, 0.0}, heading);
  setup.walls.add({500.0, -500.0}, {500.0, 500.0});
  World world(std::move(setup));
  const RobotModelSensors s = world.sensors(0);
  EXPECT_EQ(s.left_proximity, s.right_proximity);
  return s.left_proximity;
}

TEST(WorldSensorsTest, ProximityRisesAsAWallComesNearer) {
  struct Case {
    double distance;
    int low;
    int high;
  };
  // 255 * exp(-d / 25 mm), seen along the nearest ray of each sensor's cone.
  const Case cases[] = {{0.0, 255, 255}, {10.0, 168, 172}, {25.0, 92, 95}, {46.0, 39, 41},
                        {100.0, 4, 5},   {240.0, 0, 1},    {260.0, 0, 0}};
  int previous = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance));
    const int reading = proximity_at(c.distance);
    EXPECT_GE(reading, c.low);
    EXPECT_LE(reading, c.high);
    EXPECT_LE(reading, previous);
    previous = reading;
  }
  EXPECT_EQ(proximity_at(10.0, std::numbers::pi), 0) << "a wall behind is not seen";
}

TEST(WorldSensorsTest, HandComesAndGoesInFrontOfRobotZero) {
  World world(catalog_world("board", 2));
  const WorldHandSchedule& s = world.hands().at(0).schedule();
  ASSERT_EQ(world.hands().size(), 1u);
  EXPECT_EQ(world.hands()[0].robot(), 0);
  auto at = [&](double time) {
    world.advance_to(time);
    return world.sensors(0);
  };
  EXPECT_LT(at(s.absent / 2).left_proximity, 10) << "nothing near at first";
  const RobotModelSensors near = at(s.absent + s.approach + s.hold / 2);
  EXPECT_GE(near.left_proximity, 51) << "enough for both hand detectors";
  EXPECT_GE(near.right_proximity, 51);
  EXPECT_LT(world.sensors(1).left_proximity, 10) << "robot 1 has no hand";
  EXPECT_LT(at(s.period - 0.1).left_proximity, 10) << "gone again";
  EXPECT_GE(at(s.period + s.absent + s.approach + s.hold / 2).left_proximity, 51)
      << "and back in the next period";
}

TEST(WorldSensorsTest, HandFollowerSettlesAtTheDistanceThatReadsForty) {
  World world(catalog_world("board", 1));
  const WorldHandSchedule& s = world.hands().at(0).schedule();
  // The hand follower: 4 * (40 - p) when p is above 15, else 0, on each side.
  auto speed = [](int p) { return p > 15 ? 4 * (40 - p) : 0; };
  const int packets = static_cast<int>((s.absent + s.approach + s.hold) / kPacket);
  RobotModelSensors last;
  for (int k = 0; k < packets; ++k) {
    world.step(kPacket);
    last = world.sensors(0);
    world.command(0, wheels(speed(last.left_proximity), speed(last.right_proximity)));
  }
  EXPECT_NEAR(last.left_proximity, 40, 3);
  EXPECT_LT(world.robot(0)->position().x, world.setup().robots[0].position.x) << "backed away";
}

TEST(WorldSensorsTest, WallBumpReadsBeyondTwoThousandOnceAndNotWhilePressed) {
  World world(catalog_world("board", 1));
  world.command(0, wheels(-100, -100));
  int before_bump_peak = 0;
  int bump_packets = 0;
  int after_peak = 0;
  int first_bump = -1;
  for (int k = 0; k < 100; ++k) {
    world.step(kPacket);
    const int ax = world.sensors(0).acceleration[0];
    if (std::abs(ax) > 2000) {
      ++bump_packets;
      if (first_bump < 0) first_bump = k;
    } else if (first_bump < 0) {
      before_bump_peak = std::max(before_bump_peak, std::abs(ax));
    } else {
      after_peak = std::max(after_peak, std::abs(ax));
    }
  }
  ASSERT_GE(first_bump, 0) << "the wall 100 mm behind the start was never felt";
  EXPECT_GT(world.sensors(0).acceleration[2], 16000) << "gravity on z";
  EXPECT_LT(first_bump * kPacket, 1.0);
  EXPECT_GE(bump_packets, 1);
  EXPECT_LE(bump_packets, 3);
  EXPECT_LT(before_bump_peak, 2000);
  EXPECT_LT(after_peak, 2000) << "pressing against the wall is no new bump";
  EXPECT_EQ(world.robot(0)->bumps(), 1);
}

TEST(WorldSensorsTest, EveryWallHitCountsOnceHoweverItsContactBegins) {
  // A robot started near a wall backs into it at full speed. The starts are spread over one
  // step's travel, so that some contacts begin with a step that only grazes the wall and lose
  // the speed in the steps after it.
  for (int k = 0; k < 40; ++k) {
    const double start = geo::kBodyRadius + 60.0 + k * 0.01;
    SCOPED_TRACE("start at x " + std::to_string(start));
    WorldSetup setup = empty_world({start, 0.0});
    setup.walls.add_box({0.0, -200.0}, {400.0, 200.0});
    World world(std::move(setup));
    world.command(0, wheels(-100, -100));
    int felt = 0;
    for (int p = 0; p < 50; ++p) {
      world.step(kPacket);
      if (std::abs(world.sensors(0).acceleration[0]) > 2000) ++felt;
    }
    EXPECT_NEAR(world.robot(0)->position().x, geo::kBodyRadius, 0.01) << "against the wall";
    EXPECT_GE(felt, 1);
    EXPECT_EQ(world.robot(0)->bumps(), 1);
  }
}

TEST(WorldSensorsTest, BumpIsKeptUntilAPacketCarriesIt) {
  World world(catalog_world("board", 1));
  world.command(0, wheels(-100, -100));
  world.step(3.0);  // the bump happens in here, long before the next packet
  EXPECT_GT(world.sensors(0).acceleration[0], 2000);
  world.step(kPacket);
  EXPECT_LT(std::abs(world.sensors(0).acceleration[0]), 2000);
}

TEST(WorldSensorsTest, DrivingAloneNeverReadsAsABump) {
  World world(empty_world());
  const RobotModelCommand sequence[] = {wheels(100, 100),  wheels(-100, -100), wheels(-50, 50),
                                        wheels(100, -100), wheels(-100, -100), wheels(0, 0),
                                        wheels(100, 100),  wheels(-100, 100)};
  for (const RobotModelCommand& command : sequence) {
    world.command(0, command);
    for (int k = 0; k < 25; ++k) {
      world.step(kPacket);
      const RobotModelSensors s = world.sensors(0);
      ASSERT_LT(std::abs(s.acceleration[0]), 2000);
      ASSERT_LT(std::abs(s.acceleration[1]), 2000);
    }
  }
}

TEST(WorldSensorsTest, StaggeringWalkCountsOneBumpPerHitItFelt) {
  // The walk backs into a wall until it feels the hit, drives off and turns, ten times. A
  // program that reacts late (a loaded machine) keeps pushing, often turning and sliding along
  // the wall as its wheels change speed: still one bump per hit. Packets come regularly or
  // unevenly, as a loaded machine sends them.
  struct Case {
    const char* name;
    double reaction;            // s between feeling the hit and driving off
    std::vector<double> steps;  // s between packets, in turn
  };
  const Case cases[] = {
      {"at once", 0.0, {kPacket}},
      {"40 ms late", 0.04, {kPacket}},
      {"80 ms late, uneven packets", 0.08, {0.007, 0.045, 0.013, 0.031}},
      {"150 ms late, uneven packets", 0.15, {0.052, 0.005, 0.021}},
      {"300 ms late", 0.3, {kPacket}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(catalog_world("board", 1));
    int reactions = 0;
    RobotModelCommand command = wheels(-100, -100);
    double felt = -1.0;
    double until = 0.0;
    int phase = 0;  // 0 backing up, 1 forward, 2 turning
    for (std::size_t k = 0; k < 20000 && reactions < 10; ++k) {
      world.step(c.steps[k % c.steps.size()]);
      const RobotModelSensors s = world.sensors(0);
      if (phase == 0 && felt < 0.0 && std::abs(s.acceleration[0]) > 2000) felt = world.time();
      if (phase == 0 && felt >= 0.0 && world.time() >= felt + c.reaction) {
        ++reactions;
        felt = -1.0;
        phase = 1;
        command = wheels(100, 100);
        until = world.time() + 0.25;
      } else if (phase == 1 && world.time() >= until) {
        phase = 2;
        command = wheels(-50, 50);
        until = world.time() + 0.5;
      } else if (phase == 2 && world.time() >= until) {
        phase = 0;
        command = wheels(-100, -100);
      }
      world.command(0, command);
    }
    EXPECT_EQ(reactions, 10) << "after " << world.time() << " s";
    EXPECT_EQ(world.robot(0)->bumps(), reactions) << "one bump per hit";
  }
}

TEST(WorldSensorsTest, GravityFollowsTheRange) {
  World world(empty_world());
  for (int range = 0; range <= 3; ++range) {
    RobotModelCommand command;
    command.config_gravity = range;
    world.command(0, command);
    EXPECT_EQ(world.sensors(0).acceleration[2], 16384 >> range);
  }
}

TEST(WorldSensorsTest, InputsSweepAndToggleInEachPortMode) {
  World world(empty_world());
  struct Case {
    int mode;
    int low;  // expected lowest and highest readings over a period
    int high;
    int button_released;
    int button_pressed;
  };
  const Case cases[] = {{0, 0, 255, 255, 0}, {1, 0, 1, 1, 0}, {8, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    RobotModelCommand command;
    command.io_mode_a = c.mode;
    command.io_mode_b = c.mode;
    world.command(0, command);
    int low = 1000;
    int high = -1;
    bool released = false;
    bool pressed = false;
    const double period =
        std::max(world.setup().inputs.potentiometer_period, world.setup().inputs.button_period);
    for (double t = 0.0; t < period; t += 0.01) {
      world.step(0.01);
      const RobotModelSensors s = world.sensors(0);
      low = std::min(low, s.input_a);
      high = std::max(high, s.input_a);
      released = released || s.input_b == c.button_released;
      pressed = pressed || s.input_b == c.button_pressed;
    }
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
    EXPECT_TRUE(released);
    EXPECT_TRUE(pressed);
  }
}

TEST(WorldSensorsTest, LightTemperatureAndSignalArePlausibleConstants) {
  World world(catalog_world("board", 2));
  const RobotModelSensors a = world.sensors(0);
  world.step(1.0);
  const RobotModelSensors b = world.sensors(0);
  EXPECT_EQ(a.light, b.light);
  EXPECT_GT(a.light, 0);
  EXPECT_EQ(a.temperature, 25);
  EXPECT_LT(a.signal_strength, 0);
  EXPECT_GT(a.signal_strength, -100);
  EXPECT_NE(world.sensors(1).signal_strength, a.signal_strength);
}

}  // namespace
}  // namespace vantle::test

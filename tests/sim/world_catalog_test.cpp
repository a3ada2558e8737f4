// The named worlds quibbit-sim offers: every robot starts on a line of the board facing along
// it, apart from the others and inside the walls, robot 0 with a wall close behind, and the
// hands where each world puts them.
#include "sim/world/world_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "sim/world/robot_model_geometry.hpp"
#include "sim/world/world.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

namespace geo = robot_geometry;

// Builds every catalog entry at each robot count through world_catalog_setup and checks the
// finished World rather than the setup, so what World does on construction is covered too. The
// ASSERT lines guard later indexing: a wrong robot or hand count ends the test before a missing
// element is read.
TEST(WorldCatalogTest, EveryWorldAndRobotCountStartsAsTheExamplesNeed) {
  for (const WorldCatalogEntry& entry : world_catalog_entries()) {
    for (int robots = 1; robots <= kWorldMaxRobots; ++robots) {
      SCOPED_TRACE(std::string(entry.name) + " with " + std::to_string(robots));
      WorldSetup setup;
      ASSERT_EQ(world_catalog_setup(entry.name, robots, setup), 1);
      World world(std::move(setup));
      ASSERT_EQ(world.robot_count(), robots);
      // Every world except "open" must have board lines, and the floor readings expected further
      // down follow from this flag.
      const bool lines = entry.name != "open";
      EXPECT_EQ(world.board().has_lines(), lines);
      for (int k = 0; k < robots; ++k) {
        const RobotModel& robot = *world.robot(k);
        EXPECT_EQ(robot.heading(), 0.0);
        Vec2 centre = robot.position();
        EXPECT_EQ(world.walls().push_out(centre, geo::kBodyRadius), 0) << "inside the walls";
        // Starting at k + 1 compares each pair once: three robots give (0, 1), (0, 2) and (1, 2).
        for (int other = k + 1; other < robots; ++other) {
          EXPECT_GE(length(world.robot(other)->position() - robot.position()), 150.0);
        }
        const RobotModelSensors s = world.sensors(k);
        if (lines) {
          // On a line between two crossings: both sensors see part of it, neither is dark.
          EXPECT_EQ(s.left_floor, s.right_floor);
          EXPECT_GT(s.left_floor, 50);
          EXPECT_LT(s.left_floor, 100);
        } else {
          EXPECT_EQ(s.left_floor, 100);
        }
        EXPECT_LT(s.left_proximity, 10) << "nothing in front at the start";
      }
      // The ray leaves the robot's middle pointing against its heading, so the body radius comes
      // off to give the gap behind its back edge. With a start at x = 100 and the wall at x = 0
      // the ray reads 100, and the gap is 100 less the radius.
      const double behind =
          world.walls().ray_distance(world.robot(0)->position(), {-1.0, 0.0}, 1000.0);
      EXPECT_LE(behind - geo::kBodyRadius, 100.0) << "a wall to bump into when backing up";
      // One hand in "board", one per robot in "hands", none elsewhere. Hand h must belong to robot
      // h.
      const std::size_t hands = entry.name == "board" ? 1u : entry.name == "hands" ? robots : 0u;
      ASSERT_EQ(world.hands().size(), hands);
      for (std::size_t h = 0; h < hands; ++h) {
        EXPECT_EQ(world.hands()[h].robot(), static_cast<int>(h));
      }
    }
  }
}

// 300 steps of 0.02 s make the six seconds. The hands are delayed more for each later robot, so
// the first sightings must come in robot order.
TEST(WorldCatalogTest, EveryHandOfTheHandsWorldComesWithinSixSeconds) {
  WorldSetup setup;
  ASSERT_EQ(world_catalog_setup("hands", kWorldMaxRobots, setup), 1);
  World world(std::move(setup));
  std::vector<double> first(kWorldMaxRobots, -1.0);  // when each robot first saw its hand
  for (int k = 0; k < 300; ++k) {
    world.step(0.02);
    for (int r = 0; r < kWorldMaxRobots; ++r) {
      // A time is written only while the entry is still negative, so later visits of the hand do
      // not overwrite the first one. A robot that never sees its hand keeps -1 and fails the check
      // below.
      if (first[r] < 0.0 && world.sensors(r).left_proximity > 50) first[r] = world.time();
    }
  }
  for (int r = 0; r < kWorldMaxRobots; ++r) {
    EXPECT_GT(first[r], 0.0) << "robot " << r;
    if (r > 0) {
      EXPECT_GT(first[r], first[r - 1]) << "robot " << r << " after robot " << r - 1;
    }
  }
}

TEST(WorldCatalogTest, RobotZeroHasRoomForTheBoardExample) {
  WorldSetup setup;
  ASSERT_EQ(world_catalog_setup("board", 1, setup), 1);
  const Board& board = setup.board;
  const Vec2 start = setup.robots[0].position;
  // Forward to crossing (1, 1), left, up to (1, 2), right, on to (2, 2): all on the board.
  EXPECT_EQ(start.y, board.line_y(1));
  EXPECT_GT(start.x, board.line_x(0));
  EXPECT_LT(start.x, board.line_x(1));
  EXPECT_GE(board.rows, 2);
  EXPECT_GE(board.columns, 2);
}

TEST(WorldCatalogTest, RefusesUnknownWorldsAndCounts) {
  WorldSetup setup;
  EXPECT_EQ(world_catalog_setup("moon", 1, setup), 0);
  EXPECT_EQ(world_catalog_setup("board", 0, setup), 0);
  EXPECT_EQ(world_catalog_setup("board", kWorldMaxRobots + 1, setup), 0);
  // The first entry in the list has to be the default world, so reordering the entries can break
  // this.
  EXPECT_EQ(world_catalog_entries().front().name, kWorldDefault);
}

TEST(WorldCatalogTest, InputsMoveOnlyInTheWorldsThatSayTheyDo) {
  struct Case {
    const char* world;
    bool moving;
  };
  const Case cases[] = {{"board", true}, {"hands", true}, {"open", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    WorldSetup setup;
    ASSERT_EQ(world_catalog_setup(c.world, 1, setup), 1);
    World world(std::move(setup));
    // The lows start at the top of the range and the highs at the bottom, so the first sample sets
    // them all.
    int low_a = 255;
    int high_a = 0;
    int low_b = 255;
    int high_b = 0;
    // 700 steps of 0.01 s cover 7 s.
    for (int k = 0; k < 700; ++k) {  // longer than either input's period
      world.step(0.01);
      const RobotModelSensors s = world.sensors(0);
      low_a = std::min(low_a, s.input_a);
      high_a = std::max(high_a, s.input_a);
      low_b = std::min(low_b, s.input_b);
      high_b = std::max(high_b, s.input_b);
    }
    EXPECT_EQ(high_a > low_a, c.moving) << "input A " << low_a << ".." << high_a;
    EXPECT_EQ(high_b > low_b, c.moving) << "input B " << low_b << ".." << high_b;
    if (!c.moving) {
      EXPECT_EQ(high_a, 0) << "A rests low";
      EXPECT_EQ(low_b, 255) << "B rests released";
      // No step follows, so the pressed input must show in the very next sensor reading.
      ASSERT_EQ(world.set_input(0, 0, true), 1);
      EXPECT_EQ(world.sensors(0).input_a, 255) << "the user still presses it";
    }
  }
}

}  // namespace
}  // namespace vantle::test

// A robot's records of the run: its timeline, one entry per change of what it does, whether
// the change was commanded or made by its own line tracer, with the time it happened; the
// proximity readings its packets carried; and a mark for every bump it counted.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "sim/world/world.hpp"
#include "world_test_worlds.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

TEST(RobotModelTimelineTest, OneEntryPerChangeAtItsTime) {
  World world(empty_world());
  drive_for(world, wheels(0, 0), 0.5);
  drive_for(world, wheels(50, 50), 1.0);  // the same packet fifty times
  RobotModelCommand lit = wheels(50, 50);
  lit.left_led = 4;
  lit.note = 49;
  drive_for(world, lit, 0.4);
  const std::vector<RobotModelEvent>& t = world.robot(0)->timeline();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].time, 0.0);
  EXPECT_EQ(t[0].left_wheel, 0);
  EXPECT_NEAR(t[1].time, 0.5, 0.021);
  EXPECT_EQ(t[1].left_wheel, 50);
  EXPECT_EQ(t[1].left_led, 0);
  EXPECT_NEAR(t[2].time, 1.5, 0.021);
  EXPECT_EQ(t[2].left_led, 4);
  EXPECT_NEAR(t[2].frequency(), 440.0, 1e-9);
}

TEST(RobotModelTimelineTest, TheLineTracersOwnStateChangesAreEntries) {
  World world(catalog_world("board", 1));
  RobotModelCommand cross;
  cross.line_tracer_mode = 5;  // next crossing, then right
  cross.line_tracer_toggle = 128;
  drive_for(world, cross, 4.0);
  std::vector<int> states;
  for (const RobotModelEvent& e : world.robot(0)->timeline()) {
    if (e.tracer_mode == 5 && (states.empty() || states.back() != e.tracer_state)) {
      states.push_back(e.tracer_state);
    }
  }
  EXPECT_EQ(states, (std::vector<int>{0x41, 0x42, 0x40}));
}

TEST(RobotModelTimelineTest, TracerModeAndSpeedChangesAreEntries) {
  struct Packet {
    int mode;
    int toggle;
    int speed;
    double seconds;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    // (mode, speed) in order, repeats once; the first packet's take the start's place.
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {"speed changes while following",
       {{1, 0, 3, 0.5}, {1, 0, 7, 0.5}, {1, 0, 2, 0.5}},
       {{1, 3}, {1, 7}, {1, 2}}},
      {"speed changes while off leave no entry", {{0, 0, 3, 0.5}, {0, 0, 8, 0.5}}, {{0, 0}}},
      {"out-of-range speeds show as driven", {{2, 0, 0, 0.3}, {2, 0, 12, 0.3}}, {{2, 1}, {2, 8}}},
      {"mode changes, stop, and a fresh start",
       {{1, 0, 5, 0.4}, {6, 128, 5, 0.4}, {0, 128, 5, 0.4}, {6, 0, 4, 0.4}},
       {{1, 5}, {6, 5}, {0, 0}, {6, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(catalog_world("board", 1));
    for (const Packet& p : c.packets) {
      RobotModelCommand command;
      command.line_tracer_mode = p.mode;
      command.line_tracer_toggle = p.toggle;
      command.line_tracer_speed = p.speed;
      drive_for(world, command, p.seconds);
    }
    std::vector<std::pair<int, int>> seen;
    for (const RobotModelEvent& e : world.robot(0)->timeline()) {
      const std::pair<int, int> now{e.tracer_mode, e.tracer_speed};
      if (seen.empty() || seen.back() != now) seen.push_back(now);
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(RobotModelTimelineTest, ProximityIsRecordedAsSentOncePerChange) {
  // Robot 0 of the board world sees a hand come and go; nothing is recorded before a packet.
  World world(catalog_world("board", 1));
  world.step(0.5);
  EXPECT_TRUE(world.robot(0)->proximity().empty());
  struct Sent {
    double time;
    int left;
    int right;
  };
  std::vector<Sent> sent;
  for (int k = 0; k < 300; ++k) {
    world.step(kPacket);
    const RobotModelSensors s = world.sensors(0);
    sent.push_back({world.time(), s.left_proximity, s.right_proximity});
  }
  const std::vector<RobotModelProximity>& record = world.robot(0)->proximity();
  ASSERT_FALSE(record.empty());
  EXPECT_NEAR(record.front().time, sent.front().time, 1e-9);
  EXPECT_LT(record.size(), sent.size() / 2) << "the still stretches are one entry each";
  for (std::size_t k = 1; k < record.size(); ++k) {
    EXPECT_LT(record[k - 1].time, record[k].time);
    EXPECT_TRUE(record[k - 1].left != record[k].left || record[k - 1].right != record[k].right)
        << "entry " << k << " repeats the one before";
  }
  // The entry in force at each packet holds what that packet carried.
  int peak = 0;
  std::size_t at = 0;
  for (const Sent& s : sent) {
    while (at + 1 < record.size() && record[at + 1].time <= s.time) ++at;
    ASSERT_EQ(record[at].left, s.left) << "at " << s.time;
    ASSERT_EQ(record[at].right, s.right) << "at " << s.time;
    peak = std::max(peak, s.left);
  }
  EXPECT_GT(peak, 50) << "the hand came";
}

TEST(RobotModelTimelineTest, EveryCountedBumpIsMarkedWhereTheRobotStood) {
  WorldSetup facing = empty_world();
  facing.robots.push_back({{200.0, 0.0}, std::numbers::pi});
  struct Drive {
    int robot;
    int wheels;
    double seconds;
  };
  struct Case {
    const char* name;
    WorldSetup setup;
    std::vector<Drive> drives;
    std::vector<Vec2> at;  // where each robot's centre stops at its bumps
  };
  const Case cases[] = {
      // Robot 0 of the board world starts 100 mm in front of the west wall.
      {"backing into a wall", catalog_world("board", 1), {{0, -100, 1.5}}, {{26.0, 150.0}}},
      {"into the wall twice",
       catalog_world("board", 1),
       {{0, -100, 1.5}, {0, 60, 1.0}, {0, -100, 1.5}},
       {{26.0, 150.0}}},
      {"two robots meet head on",
       facing,
       {{0, 60, 0.0}, {1, 60, 1.5}},
       {{74.0, 0.0}, {126.0, 0.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(c.setup);
    for (const Drive& d : c.drives)
      drive_for(world, wheels(d.wheels, d.wheels), d.seconds, d.robot);
    int total = 0;
    for (int r = 0; r < world.robot_count(); ++r) {
      SCOPED_TRACE("robot " + std::to_string(r));
      const RobotModel& robot = *world.robot(r);
      const std::vector<RobotModelBump>& marks = robot.bump_marks();
      ASSERT_EQ(static_cast<int>(marks.size()), robot.bumps());
      total += robot.bumps();
      for (std::size_t k = 0; k < marks.size(); ++k) {
        EXPECT_NEAR(marks[k].position.x, c.at[static_cast<std::size_t>(r)].x, 2.0);
        EXPECT_NEAR(marks[k].position.y, c.at[static_cast<std::size_t>(r)].y, 2.0);
        EXPECT_GT(marks[k].time, 0.0);
        EXPECT_LE(marks[k].time, world.time());
        if (k > 0) {
          EXPECT_GT(marks[k].time - marks[k - 1].time, 0.5) << "one mark per bump";
        }
      }
    }
    EXPECT_GE(total, static_cast<int>(c.at.size()));
  }
}

TEST(RobotModelTimelineTest, BumpMarksAreAtTheMomentOfImpact) {
  // Backing at 200 mm/s from 100 mm: contact after about 74 mm, a little under half a second.
  World world(catalog_world("board", 1));
  double first_at_wall = -1.0;
  world.command(0, wheels(-100, -100));
  for (int k = 0; k < 1000 && world.time() < 1.0; ++k) {
    world.step(0.002);
    world.command(0, wheels(-100, -100));
    if (first_at_wall < 0.0 && world.robot(0)->position().x < 26.5) first_at_wall = world.time();
  }
  ASSERT_GT(first_at_wall, 0.0);
  const std::vector<RobotModelBump>& marks = world.robot(0)->bump_marks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0].time, first_at_wall, 0.02);
}

}  // namespace
}  // namespace vantle::test

// A robot's timeline: one entry per change of what it does, whether the change was commanded
// or made by its own line tracer, with the time it happened.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantle::test

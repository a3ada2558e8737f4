// Small worlds for the world tests, and a driver that plays the PC's part packet by packet on
// the world's own clock.
#pragma once

#include <utility>

#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"

namespace vantle::test {
using namespace vantle::sim;

inline constexpr double kPacket = 0.02;  // s between sensory packets

// One robot at the origin facing +x, nothing else: no walls, no lines, no hand.
inline WorldSetup empty_world(Vec2 position = {}, double heading = 0.0) {
  WorldSetup setup;
  setup.name = "empty";
  setup.low = {-1000.0, -1000.0};
  setup.high = {1000.0, 1000.0};
  setup.robots.push_back({position, heading});
  return setup;
}

inline WorldSetup catalog_world(const char* name, int robots) {
  WorldSetup setup;
  world_catalog_setup(name, robots, setup);
  return setup;
}

inline RobotModelCommand wheels(int left, int right) {
  RobotModelCommand c;
  c.left_wheel = left;
  c.right_wheel = right;
  return c;
}

// Runs `seconds` of packets: each one steps the world and hands robot 0 `command`.
inline void drive_for(World& world, const RobotModelCommand& command, double seconds,
                      int robot = 0) {
  world.command(robot, command);
  const int packets = static_cast<int>(seconds / kPacket + 0.5);
  for (int k = 0; k < packets; ++k) {
    world.step(kPacket);
    world.command(robot, command);
  }
}

}  // namespace vantle::test

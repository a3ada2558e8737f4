// A named place in a world (a rectangle or a circle) that challenges speak of: "reach the
// garage", "end in the start box". Regions are drawn but never stop or show to a robot.
#pragma once

#include <string>

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

struct WorldRegion {
  std::string name;
  bool circle = false;
  Vec2 low{};  // rectangle: lower-left and upper-right corners
  Vec2 high{};
  Vec2 centre{};  // circle
  double radius = 0.0;

  bool contains(Vec2 p) const {
    if (circle) return length(p - centre) <= radius;
    return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y;
  }
};

}  // namespace vantle::sim

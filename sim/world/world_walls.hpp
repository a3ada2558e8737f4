// Walls of the simulated world: straight segments that stop robots and reflect the proximity
// sensors' infrared light.
#pragma once

#include <vector>

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

struct WallSegment {
  Vec2 a{};
  Vec2 b{};
};

class WorldWalls {
 public:
  void add(Vec2 a, Vec2 b) { segments_.push_back({a, b}); }
  // The four walls of a rectangular arena, listed counter-clockwise so that each wall's left
  // side faces the inside.
  void add_box(Vec2 low, Vec2 high);
  const std::vector<WallSegment>& segments() const { return segments_; }

  // Distance along the unit direction `dir` from `origin` to the nearest wall, or `max`.
  double ray_distance(Vec2 origin, Vec2 dir, double max) const;

  // Moves a disc out of every wall it overlaps. Returns 1 when it had to move it.
  int push_out(Vec2& centre, double radius) const;

 private:
  std::vector<WallSegment> segments_;
};

// Distance along a ray to a segment, or a negative value if the ray misses it.
double ray_segment_distance(Vec2 origin, Vec2 dir, Vec2 a, Vec2 b);

// Distance along a ray to a circle's outline, or a negative value if the ray misses it.
double ray_circle_distance(Vec2 origin, Vec2 dir, Vec2 centre, double radius);

// The point of segment ab nearest to p.
Vec2 closest_point_on_segment(Vec2 p, Vec2 a, Vec2 b);

}  // namespace vantle::sim

// Ray casting and disc push-out against wall segments.
#include "sim/world/world_walls.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::sim {

// Keeps the walls as a flat list of segments and answers two questions about it: how far a ray
// travels before a wall, and where a disc must sit to clear one. Both scan the list and leave the
// geometry of a single segment to a free helper; the circle helper does not use the list.
void WorldWalls::add_box(Vec2 low, Vec2 high) {
  add(low, {high.x, low.y});
  add({high.x, low.y}, high);
  add(high, {low.x, high.y});
  add({low.x, high.y}, low);
}

double ray_segment_distance(Vec2 origin, Vec2 dir, Vec2 a, Vec2 b) {
  // Solves origin + t * dir = a + u * edge. Parallel rays are turned away before the division,
  // even one running along the wall.
  const Vec2 edge = b - a;
  const double denom = cross(dir, edge);
  if (std::abs(denom) < 1e-12) return -1.0;
  const Vec2 to_a = a - origin;
  const double t = cross(to_a, edge) / denom;
  const double u = cross(to_a, dir) / denom;
  if (t < 0.0 || u < 0.0 || u > 1.0) return -1.0;
  return t;
}

double ray_circle_distance(Vec2 origin, Vec2 dir, Vec2 centre, double radius) {
  const Vec2 to_centre = centre - origin;
  const double along = dot(to_centre, dir);
  // Squared distance from the centre to the ray's line, by Pythagoras; this needs dir to have unit
  // length.
  const double miss2 = dot(to_centre, to_centre) - along * along;
  const double r2 = radius * radius;
  if (miss2 > r2) return -1.0;
  const double half_chord = std::sqrt(r2 - miss2);
  if (along - half_chord >= 0.0) return along - half_chord;
  if (along + half_chord >= 0.0) return 0.0;  // the origin is inside the circle
  return -1.0;
}

Vec2 closest_point_on_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 edge = b - a;
  const double len2 = dot(edge, edge);
  if (len2 <= 0.0) return a;
  const double t = std::clamp(dot(p - a, edge) / len2, 0.0, 1.0);
  return a + edge * t;
}

double WorldWalls::ray_distance(Vec2 origin, Vec2 dir, double max) const {
  double best = max;
  for (const WallSegment& s : segments_) {
    const double t = ray_segment_distance(origin, dir, s.a, s.b);
    if (t >= 0.0 && t < best) best = t;
  }
  return best;
}

int WorldWalls::push_out(Vec2& centre, double radius) const {
  int moved = 0;
  for (const WallSegment& s : segments_) {
    // Starts from the centre as earlier walls left it, so the list order can matter in a corner.
    const Vec2 near = closest_point_on_segment(centre, s.a, s.b);
    const Vec2 away = centre - near;
    const double dist = length(away);
    if (dist >= radius) continue;
    Vec2 normal;
    if (dist > 1e-9) {
      normal = away * (1.0 / dist);
    } else {
      // With the centre on the wall there is no direction away, so the left normal serves: edge
      // (1, 0) gives (0, 1), the inside of add_box's bottom wall.
      const Vec2 edge = s.b - s.a;
      const double len = length(edge);
      normal = len > 0.0 ? Vec2{-edge.y / len, edge.x / len} : Vec2{1.0, 0.0};
    }
    centre = near + normal * radius;
    moved = 1;
  }
  return moved;
}

}  // namespace vantle::sim

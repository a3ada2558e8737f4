// Board lines and the black fraction seen by a floor sensor, sampled over a fixed disc pattern.
#include "sim/world/board.hpp"

#include <array>
#include <cmath>

namespace vantle::sim {
namespace {

constexpr int kGrid = 16;

struct DiscPattern {
  std::array<Vec2, kGrid * kGrid> points{};
  int count = 0;
};

// Cell centres of a 16 x 16 grid over the unit square that fall inside the unit disc.
DiscPattern make_pattern() {
  DiscPattern pattern;
  for (int i = 0; i < kGrid; ++i) {
    for (int j = 0; j < kGrid; ++j) {
      const Vec2 p{(i + 0.5) / kGrid * 2.0 - 1.0, (j + 0.5) / kGrid * 2.0 - 1.0};
      if (dot(p, p) <= 1.0) pattern.points[pattern.count++] = p;
    }
  }
  return pattern;
}

const DiscPattern& pattern() {
  static const DiscPattern kPattern = make_pattern();
  return kPattern;
}

}  // namespace

bool Board::is_black(Vec2 p) const {
  if (!has_lines()) return false;
  const double half = line_width / 2.0;
  const double u = p.x - origin.x;
  const double v = p.y - origin.y;
  const bool within_x = u >= -half && u <= width() + half;
  const bool within_y = v >= -half && v <= height() + half;
  if (!within_x || !within_y) return false;
  const double near_x = std::abs(u - std::round(u / cell) * cell);
  const double near_y = std::abs(v - std::round(v / cell) * cell);
  return near_x <= half || near_y <= half;
}

double Board::black_fraction(Vec2 centre, double radius) const {
  if (!has_lines()) return 0.0;
  const DiscPattern& disc = pattern();
  int black = 0;
  for (int k = 0; k < disc.count; ++k) {
    if (is_black(centre + disc.points[k] * radius)) ++black;
  }
  return static_cast<double>(black) / disc.count;
}

}  // namespace vantle::sim

// The floor of the simulated world: a rectangular grid of black lines on white paper, and how
// much of a floor sensor's round spot of view is black at a given point.
#pragma once

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

struct Board {
  Vec2 origin{};             // centre of the lower-left crossing, mm
  double cell = 100.0;       // distance between neighbouring parallel lines, mm
  int columns = 0;           // cells along x: columns + 1 vertical lines
  int rows = 0;              // cells along y: rows + 1 horizontal lines
  double line_width = 12.0;  // mm

  // A board without cells has no lines at all: the floor is white everywhere.
  bool has_lines() const { return columns > 0 && rows > 0; }
  double line_x(int i) const { return origin.x + i * cell; }
  double line_y(int j) const { return origin.y + j * cell; }
  double width() const { return columns * cell; }
  double height() const { return rows * cell; }

  bool is_black(Vec2 p) const;

  // Fraction (0..1) of the disc of the given radius around `centre` that lies on a line.
  double black_fraction(Vec2 centre, double radius) const;
};

}  // namespace vantle::sim

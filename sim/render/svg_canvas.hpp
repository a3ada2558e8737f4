// Where world millimetres land in a picture: y flipped so that north is up, the world's extent
// framed by kFrame, the whole placed at (left, top). The picture of a run and the live page
// draw in these same units.
#pragma once

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

class SvgCanvas {
 public:
  static constexpr double kFrame = 20.0;  // around the world's extent

  SvgCanvas(Vec2 low, Vec2 high, double left, double top)
      : low_(low), high_(high), left_(left), top_(top) {}
  double x(double world_x) const { return left_ + world_x - low_.x + kFrame; }
  double y(double world_y) const { return top_ + high_.y - world_y + kFrame; }
  double width() const { return high_.x - low_.x + 2.0 * kFrame; }
  double height() const { return high_.y - low_.y + 2.0 * kFrame; }
  Vec2 low() const { return low_; }
  Vec2 high() const { return high_; }
  double left() const { return left_; }
  double top() const { return top_; }

 private:
  Vec2 low_;
  Vec2 high_;
  double left_;
  double top_;
};

}  // namespace vantle::sim

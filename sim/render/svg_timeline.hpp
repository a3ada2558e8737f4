// The timelines under the picture of a run: per robot, its wheels, LEDs, sound and line tracer
// over the run, all on one time axis.
#pragma once

#include <string>

#include "sim/world/world.hpp"

namespace vantle::sim {

class SvgTimeline {
 public:
  // The block's top-left corner and width in the picture's units.
  SvgTimeline(const World& world, double left, double top, double width);

  double height() const;
  void draw(std::string& out) const;

 private:
  double x_of(double time) const;
  void draw_robot(int robot, double top, std::string& out) const;
  void draw_axis(double top, double bottom, std::string& out) const;

  const World& world_;
  double left_;
  double top_;
  double width_;
  double duration_;
};

}  // namespace vantle::sim

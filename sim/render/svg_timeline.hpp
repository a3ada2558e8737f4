// The timelines under the picture of a run: per robot, its wheels, LEDs, sound, line tracer,
// and the proximity it read with its bumps, over the run, all on one time axis.
#pragma once

#include <string>

#include "sim/world/world.hpp"

namespace vantle::sim {

// The step between time marks for a run of `duration` seconds: a round figure giving at most
// a dozen marks. The map's marks along the paths use it too, so both read alike.
double svg_time_step(double duration);

// A bump's mark of the given class, drawn with its centre at (x, y): a small yellow burst,
// titled when `title` is not null.
void svg_bump_mark(std::string& out, const char* cls, double x, double y, double size,
                   const char* title);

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
  void draw_tracer(int robot, double top, std::string& out) const;
  void draw_proximity(int robot, double top, std::string& out) const;

  const World& world_;
  double left_;
  double top_;
  double width_;
  double duration_;
};

}  // namespace vantle::sim

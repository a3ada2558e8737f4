// Draws a picture of a world's run as SVG: the board lines, the walls, each robot's path in its
// own colour with a mark where it started and the robot where it ended, time marks along it, a
// dot wherever it began to sound and a burst wherever it bumped; under the map, the timelines.
#pragma once

#include <string>

#include "sim/world/world.hpp"

namespace vantle::sim {

class SvgWriter {
 public:
  explicit SvgWriter(const World& world) : world_(world) {}

  // The whole document. Every robot's path is one <path> element of class "robot-path".
  std::string text() const;
  // Writes the document to a file. Returns 1 when written, 0 otherwise.
  int write(const std::string& file) const;

  // Colour of a robot's path, as #rrggbb.
  static const char* colour(int robot);

 private:
  const World& world_;
};

}  // namespace vantle::sim

// The one drawing of a world's fixed parts, its board lines and walls, shared by the picture of
// a run and the live page so that both show the world alike.
#pragma once

#include <string>

#include "sim/render/svg_canvas.hpp"
#include "sim/world/world.hpp"

namespace vantle::sim {

// Appends the board lines, the walls and the named regions as SVG elements in the canvas's
// units.
void svg_world_draw(const WorldSetup& setup, const SvgCanvas& canvas, std::string& out);

}  // namespace vantle::sim

// The hands in a picture of a run: where each hand went (the track of its palm's middle), where
// it came down each time, faintly, and where it was at the end.
#pragma once

#include <string>

#include "sim/render/svg_canvas.hpp"
#include "sim/world/world.hpp"

namespace vantle::sim {

inline constexpr const char* kSvgHandColour = "#c0803f";

void svg_hands_draw(const World& world, const SvgCanvas& canvas, std::string& out);

}  // namespace vantle::sim

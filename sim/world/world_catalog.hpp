// The named worlds that quibbit-sim offers, read from the files of worlds/ built into it.
//
// Every world is a walled arena. Robot i starts on a horizontal line of the board, halfway
// between two crossings and facing +x (east), in column block i / 5 and on line 1 + 2 * (i % 5),
// so robots start 200 mm apart and each has a row of cells above its line. The west wall is
// 100 mm behind robot 0's centre.
//   board  (default) grid of black lines, 100 mm cells, 16 mm lines; a hand comes down in front
//          of robot 0 every 5 s.
//   hands  as board, with a hand for every robot, each 0.4 s after the one before.
//   open   the same arena and starts without lines, hands or moving inputs.
#pragma once

#include <span>
#include <string_view>

#include "sim/world/world.hpp"

namespace vantle::sim {

inline constexpr int kWorldMaxRobots = 10;
inline constexpr std::string_view kWorldDefault = "board";

struct WorldFile;

struct WorldCatalogEntry {
  std::string_view name;
  std::string_view description;
};

// Every world, the default first.
std::span<const WorldCatalogEntry> world_catalog_entries();
// Names of the worlds, separated by commas, for help texts.
std::string_view world_catalog_names();

// Fills `out` with the named world for the given count of robots (1..10). Returns 1, or 0 for an
// unknown name or a count out of range.
int world_catalog_setup(std::string_view name, int robots, WorldSetup& out);
// The named world's file as read, or null.
const WorldFile* world_catalog_file(std::string_view name);

}  // namespace vantle::sim

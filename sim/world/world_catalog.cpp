// Layout of the named worlds.
#include "sim/world/world_catalog.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace vantle::sim {
namespace {

constexpr double kCell = 100.0;
constexpr double kLineWidth = 16.0;
constexpr double kMargin = 50.0;  // between the outer lines and the walls
constexpr int kRobotsPerBlock = 5;
constexpr int kBlockColumns = 4;
constexpr double kHandStagger = 0.4;  // s between the hands of neighbouring robots

}  // namespace

std::span<const WorldCatalogEntry> world_catalog_entries() {
  static constexpr WorldCatalogEntry kEntries[] = {
      {"board", "a grid of black lines in walls; a hand comes and goes before robot 0"},
      {"hands", "as board, with a hand before every robot"},
      {"open", "the same walls and starts, without lines, hands or moving inputs"},
  };
  return kEntries;
}

std::string_view world_catalog_names() {
  return "board, hands, open";
}

int world_catalog_setup(std::string_view name, int robots, WorldSetup& out) {
  const bool lines = name == "board" || name == "hands";
  if (!lines && name != "open") return 0;
  if (robots < 1 || robots > kWorldMaxRobots) return 0;
  const int blocks = (robots + kRobotsPerBlock - 1) / kRobotsPerBlock;
  const int rows = 2 * std::min(robots, kRobotsPerBlock);
  WorldSetup setup;
  setup.name = std::string(name);
  setup.board.origin = {kMargin, kMargin};
  setup.board.cell = kCell;
  setup.board.line_width = kLineWidth;
  setup.board.columns = lines ? kBlockColumns * blocks : 0;
  setup.board.rows = lines ? rows : 0;
  setup.low = {0.0, 0.0};
  setup.high = {2.0 * kMargin + kBlockColumns * blocks * kCell, 2.0 * kMargin + rows * kCell};
  setup.walls.add_box(setup.low, setup.high);
  for (int k = 0; k < robots; ++k) {
    const int block = k / kRobotsPerBlock;
    const int line = 1 + 2 * (k % kRobotsPerBlock);
    setup.robots.push_back(
        {{kMargin + kCell / 2.0 + block * kBlockColumns * kCell, kMargin + line * kCell}, 0.0});
  }
  // Walls only: the inputs stay at rest too (A low, B released) unless the user presses them.
  if (!lines) setup.inputs = {0.0, 0.0};
  if (name == "board") setup.hands.emplace_back(0, WorldHandSchedule{});
  if (name == "hands") {
    for (int k = 0; k < robots; ++k) {
      WorldHandSchedule schedule;
      schedule.delay = kHandStagger * k;
      setup.hands.emplace_back(k, schedule);
    }
  }
  out = std::move(setup);
  return 1;
}

}  // namespace vantle::sim

// A world described in a text file (TOML, format 1; docs/worlds.md describes every key), read
// into a description that gives a WorldSetup for any count of robots the file allows.
//
// A file either fixes its arena (`[arena]` with one `[[robots]]` start per robot it takes) or
// grows it by lanes (`[lanes]`): each robot gets a lane of the same size, lanes stack north
// `per_column` at a time and further columns go east; the board's grid then covers every lane.
// The reader takes text only: reading the file is the caller's business.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/world/board.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_hand.hpp"
#include "sim/world/world_region.hpp"
#include "sim/world/world_vec2.hpp"
#include "sim/world/world_walls.hpp"

namespace vantle::sim {

inline constexpr int kWorldFileFormat = 1;

struct WorldFileLanes {
  double width = 0.0;  // mm, whole cells of the board when there is one
  double height = 0.0;
  int per_column = 1;
  double margin = 0.0;      // between the outer lanes and the walls
  WorldRobotStart start{};  // within the lane, from its lower-left corner
};

struct WorldFileHand {
  bool each = false;     // one hand per robot, the i-th `stagger * i` seconds later
  int robot = 0;         // otherwise the robot it comes to
  double stagger = 0.0;  // s
  WorldHandSchedule schedule;
};

struct WorldFile {
  std::string name;
  std::string description;
  bool lanes = false;
  WorldFileLanes lane;
  Vec2 size{};  // fixed arena, mm
  bool arena_walls = true;
  bool has_board = false;
  Board board;  // with lanes only its cell and line width count
  std::vector<WorldRobotStart> robots;
  std::vector<WallSegment> walls;  // loose walls and the sides of every obstacle
  std::vector<WorldFileHand> hands;
  std::vector<WorldRegion> regions;
  WorldInputs inputs;
  int light = 320;
  int temperature = 25;
};

// Reads a world from `text`. `source` names it in errors, which are one line:
// "SOURCE:LINE: what is wrong". Top-level keys in `extra_keys` are left to the caller (a
// challenge's goals); any other unknown key is an error. Returns 1, or 0 with `error` set.
int world_file_parse(std::string_view text, std::string_view source, WorldFile& out,
                     std::string& error, std::span<const std::string_view> extra_keys = {});

// The world for `robots` robots. Returns 1, or 0 with `error` set ("SOURCE: ...") when the file
// has too few starts or its lanes and hands do not fit that many.
int world_file_setup(const WorldFile& file, int robots, WorldSetup& out, std::string& error,
                     std::string_view source = {});

}  // namespace vantle::sim

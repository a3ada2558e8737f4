// Reading a world file through toml++ (headers only) and laying it out for a count of robots.
#include "sim/world/world_file.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <set>
#include <utility>

#include "sim/world/world_catalog.hpp"
#include "sim/world/world_file_text.hpp"

// Turns the text of a world file into a WorldFile, and a WorldFile with a count of robots into a
// WorldSetup. Reading goes from the guarded text through the TOML parser to read_world, which
// either lays out a world of its own or starts from a copy of a built-in one; both ways end in
// read_additions. The readers report a problem by throwing Bad, which world_file_parse alone
// catches, so they have to run beneath it. What depends on the robot count, such as the extent of
// a world of lanes, waits for world_file_setup, which relies on the ranges checked while reading.
// Both public functions fill `out` only on success.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace vantle::sim {
namespace {

constexpr double kFar = 1.0e6;      // mm: no coordinate beyond a kilometre
constexpr double kLargest = 1.0e5;  // mm: no arena, lane or cell above 100 m
// Caps the list of walls, the list of obstacles and, tested after each obstacle, the wall pieces
// of both together.
constexpr int kMostWalls = 1000;
constexpr int kMostCorners = 64;
constexpr int kMostRegions = 100;
constexpr int kMostCells = 1000;

// What is wrong, at which line; thrown inside the reader and turned into the error text.
struct Bad {
  // Counted from 1, as it stands in the error text "name:line: what".
  int line = 1;
  std::string what;
};

// toml++ counts lines from 1 and gives 0 to a node without a source position, so the result is
// kept at 1 or more.
int line_of(const toml::node& node) {
  return std::max(1, static_cast<int>(node.source().begin.line));
}

// Being [[noreturn]], it lets callers use a pointer right after testing it, and lets as_number end
// without a return.
[[noreturn]] void bad(const toml::node& node, std::string what) {
  throw Bad{line_of(node), std::move(what)};
}

// Keys at the top of the file have an empty path and stay bare: "board" and "cell" give
// "board.cell", "" and "name" give "name".
std::string join(std::string_view path, std::string_view key) {
  return path.empty() ? std::string(key) : std::string(path) + "." + std::string(key);
}

// Refuses a misspelt key, which would otherwise go unnoticed while an optional value took its
// default. The error carries the key's own line. `extra` holds further keys that the caller of
// world_file_parse accepts; only the top level passes it.
void only_keys(const toml::table& table, std::string_view path,
               std::initializer_list<std::string_view> allowed,
               std::span<const std::string_view> extra = {}) {
  for (const auto& [key, value] : table) {
    const std::string_view k = key.str();
    if (std::find(allowed.begin(), allowed.end(), k) != allowed.end()) continue;
    if (std::find(extra.begin(), extra.end(), k) != extra.end()) continue;
    throw Bad{std::max(1, static_cast<int>(key.source().begin.line)),
              "unknown key \"" + join(path, k) + "\""};
  }
}

// Null means the section is absent, which the caller judges; a key of the wrong type throws
// instead, so the two can't be confused.
const toml::table* section(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return nullptr;
  if (!node->is_table())
    bad(*node, std::string(key) + " must be a table ([" + std::string(key) + "])");
  return node->as_table();
}

const toml::array* list_of_tables(const toml::table& table, std::string_view key, int most) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return nullptr;
  const toml::array* array = node->as_array();
  // Once this holds, every element is a table, which is why callers dereference as_table() on the
  // elements without a test.
  if (array == nullptr || !array->is_array_of_tables()) {
    bad(*node, std::string(key) + " must be a list of tables ([[" + std::string(key) + "]])");
  }
  if (static_cast<int>(array->size()) > most) {
    bad(*node, "more than " + std::to_string(most) + " " + std::string(key));
  }
  return array;
}

// Takes whole and floating numbers alike, so 100 and 100.0 read the same.
double as_number(const toml::node& node, const std::string& name) {
  if (const auto* i = node.as_integer()) return static_cast<double>(i->get());
  if (const auto* f = node.as_floating_point()) {
    // TOML can write inf and nan. A nan would slip through the range test in `number`, since both
    // of its comparisons would be false.
    if (!std::isfinite(f->get())) bad(node, name + " must be a finite number");
    return f->get();
  }
  bad(node, name + " must be a number");
}

// A number within [low, high]; `fallback` when absent, unless it is required.
double number(const toml::table& table, std::string_view path, std::string_view key, double low,
              double high, const double* fallback) {
  const std::string name = join(path, key);
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    // A missing key has no node and so no line; the error points at its table instead.
    if (fallback == nullptr)
      throw Bad{line_of(table), std::string(path) + " needs " + std::string(key)};
    return *fallback;
  }
  const double value = as_number(*node, name);
  // Both bounds are allowed values. The fallback returned above is not tested against them.
  if (value < low || value > high) {
    char text[96];
    // %g writes a double in at most 13 characters, so both bounds fit in the buffer. For
    // board.cell the message ends "must be from 1 to 100000".
    std::snprintf(text, sizeof text, " must be from %g to %g", low, high);
    bad(*node, name + text);
  }
  return value;
}

double required(const toml::table& t, std::string_view path, std::string_view key, double low,
                double high) {
  return number(t, path, key, low, high, nullptr);
}

double optional(const toml::table& t, std::string_view path, std::string_view key, double low,
                double high, double fallback) {
  return number(t, path, key, low, high, &fallback);
}

// The counterpart of `number` for integers: 3.0 is refused, not rounded. A null fallback makes the
// key required.
int whole(const toml::table& table, std::string_view path, std::string_view key, int low, int high,
          const int* fallback) {
  const std::string name = join(path, key);
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (fallback == nullptr)
      throw Bad{line_of(table), std::string(path) + " needs " + std::string(key)};
    return *fallback;
  }
  const auto* integer = node->as_integer();
  if (integer == nullptr) bad(*node, name + " must be a whole number");
  // Compared as the parser's 64-bit integer before the cast to int, so a huge value is refused
  // here and not narrowed into one that looks valid.
  if (integer->get() < low || integer->get() > high) {
    bad(*node, name + " must be from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(integer->get());
}

// An absent key reads as empty text. Callers that must tell absent from empty test for the key
// first, as read_base does.
std::string text(const toml::table& table, std::string_view path, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* value = node->as_string();
  if (value == nullptr) bad(*node, join(path, key) + " must be a text in quotes");
  // The parser worked on the guarded text, so its strings are turned back into the file's own
  // characters here.
  return world_file_text_restore(value->get());
}

bool flag(const toml::table& table, std::string_view path, std::string_view key, bool fallback) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return fallback;
  const auto* value = node->as_boolean();
  if (value == nullptr) bad(*node, join(path, key) + " must be true or false");
  return value->get();
}

Vec2 point_node(const toml::node& node, const std::string& name) {
  const toml::array* array = node.as_array();
  if (array == nullptr || array->size() != 2) bad(node, name + " must be a point [x, y]");
  // The size test above has to come first: get(1) gives null for a shorter array. Bad coordinates
  // are named by axis, as in "walls[0].from x must be a number".
  const Vec2 p{as_number(*array->get(0), name + " x"), as_number(*array->get(1), name + " y")};
  if (std::abs(p.x) > kFar || std::abs(p.y) > kFar) bad(node, name + " lies beyond a kilometre");
  return p;
}

Vec2 point(const toml::table& table, std::string_view path, std::string_view key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) throw Bad{line_of(table), std::string(path) + " needs " + std::string(key)};
  return point_node(*node, join(path, key));
}

// Counts from 0, so "hands[2]" in an error is the third [[hands]] table of the file.
std::string item(std::string_view list, std::size_t index) {
  return std::string(list) + "[" + std::to_string(index) + "]";
}

// A pose: x and y in mm and a heading in degrees, turned into radians.
WorldRobotStart pose(const toml::table& table, const std::string& path) {
  // Serves both the [[robots]] entries and lanes.start; whether the position lies inside its arena
  // or lane is tested by the caller.
  only_keys(table, path, {"x", "y", "heading"});
  WorldRobotStart start;
  start.position.x = required(table, path, "x", -kFar, kFar);
  start.position.y = required(table, path, "y", -kFar, kFar);
  const double heading = optional(table, path, "heading", -360.0, 360.0, 0.0);
  // A heading of 0, given or by default, skips the conversion and stays exactly 0; 90 becomes pi /
  // 2 before it is wrapped.
  start.heading = heading == 0.0 ? 0.0 : wrap_angle(heading * std::numbers::pi / 180.0);
  return start;
}

// With lanes, only the cell and line width are read; origin, columns and rows depend on the robot
// count and are worked out in world_file_setup.
void read_board(const toml::table& t, bool lanes, WorldFile& out) {
  only_keys(t, "board", {"cell", "line_width", "origin", "columns", "rows"});
  out.has_board = true;
  out.board.cell = required(t, "board", "cell", 1.0, kLargest);
  // The upper bound is the cell just read, so cell must be read first. A cell of 100 allows lines
  // up to 100 mm wide.
  out.board.line_width = required(t, "board", "line_width", 0.1, out.board.cell);
  if (lanes) {
    // only_keys lets these three through because an arena needs them, so with lanes they are
    // refused here, with the reason.
    for (std::string_view key : {"origin", "columns", "rows"}) {
      if (const toml::node* n = t.get(key)) {
        bad(*n, "board." + std::string(key) + " comes from the lanes; leave it out");
      }
    }
    return;
  }
  out.board.origin = point(t, "board", "origin");
  out.board.columns = whole(t, "board", "columns", 1, kMostCells, nullptr);
  out.board.rows = whole(t, "board", "rows", 1, kMostCells, nullptr);
}

// A lane is the plot of one robot, repeated for as many robots as the world is set up with.
// per_column says how many are stacked in y before the next column begins; by default each robot
// has a column to itself.
void read_lanes(const toml::table& t, WorldFile& out) {
  only_keys(t, "lanes", {"width", "height", "per_column", "margin", "start"});
  out.lanes = true;
  out.lane.width = required(t, "lanes", "width", 1.0, kLargest);
  out.lane.height = required(t, "lanes", "height", 1.0, kLargest);
  const int one = 1;
  out.lane.per_column = whole(t, "lanes", "per_column", 1, kWorldMaxRobots, &one);
  out.lane.margin = optional(t, "lanes", "margin", 0.0, kLargest, 0.0);
  const toml::node* start = t.get("start");
  if (start == nullptr) throw Bad{line_of(t), "lanes needs start"};
  if (!start->is_table()) bad(*start, "lanes.start must be a table {x = .., y = .., heading = ..}");
  out.lane.start = pose(*start->as_table(), "lanes.start");
  const Vec2 s = out.lane.start.position;
  // The start is measured from the lane's own low corner, as world_file_setup adds the lane's
  // offset to it. It must lie strictly inside, so a start on the edge is refused.
  if (s.x <= 0.0 || s.y <= 0.0 || s.x >= out.lane.width || s.y >= out.lane.height) {
    bad(*start, "lanes.start must lie inside the lane");
  }
}

void add_polygon(WorldFile& out, const std::vector<Vec2>& corners) {
  // The remainder closes the outline: four corners give the pieces 0-1, 1-2, 2-3 and 3-0.
  for (std::size_t k = 0; k < corners.size(); ++k) {
    out.walls.push_back({corners[k], corners[(k + 1) % corners.size()]});
  }
}

// An obstacle is kept only as wall pieces in out.walls, so later steps treat its sides like any
// other wall.
void read_obstacle(const toml::table& t, const std::string& path, WorldFile& out) {
  only_keys(t, path, {"low", "high", "points"});
  if (const toml::node* n = t.get("points")) {
    if (t.get("low") != nullptr || t.get("high") != nullptr) {
      bad(*n, path + " takes either points or low and high");
    }
    const toml::array* array = n->as_array();
    if (array == nullptr || array->size() < 3 || array->size() > kMostCorners) {
      bad(*n, path + ".points must be a list of 3 to " + std::to_string(kMostCorners) + " points");
    }
    std::vector<Vec2> corners;
    for (std::size_t k = 0; k < array->size(); ++k) {
      corners.push_back(point_node(*array->get(k), path + ".points[" + std::to_string(k) + "]"));
    }
    add_polygon(out, corners);
    return;
  }
  const Vec2 low = point(t, path, "low");
  const Vec2 high = point(t, path, "high");
  // Both points are known to be present here, since `point` throws on a missing one; that is why
  // t.get("high") can be dereferenced.
  if (high.x <= low.x || high.y <= low.y)
    bad(*t.get("high"), path + ".high must lie above and right of low");
  // Corners run counter-clockwise from the low one.
  add_polygon(out, {low, {high.x, low.y}, high, {low.x, high.y}});
}

void read_hand(const toml::table& t, const std::string& path, WorldFile& out) {
  only_keys(t, path,
            {"robot", "stagger", "delay", "period", "absent", "approach", "hold", "withdraw", "far",
             "near", "width"});
  WorldFileHand hand;
  const toml::node* robot = t.get("robot");
  if (robot == nullptr) throw Bad{line_of(t), path + " needs robot (a number, or \"each\")"};
  if (const auto* name = robot->as_string()) {
    if (name->get() != "each") bad(*robot, path + ".robot must be a robot's number or \"each\"");
    hand.each = true;
  } else {
    // The bound is the largest robot index of any run, not the number of starts in this file;
    // world_file_setup leaves out hands whose robot is absent.
    hand.robot = whole(t, path, "robot", 0, kWorldMaxRobots - 1, nullptr);
  }
  if (!hand.each && t.get("stagger") != nullptr) {
    bad(*t.get("stagger"), path + ".stagger needs robot = \"each\"");
  }
  hand.stagger = optional(t, path, "stagger", 0.0, 3600.0, 0.0);
  WorldHandSchedule& s = hand.schedule;
  // The schedule's own initial values serve as defaults for this key and those below.
  s.delay = optional(t, path, "delay", 0.0, 86400.0, s.delay);
  s.period = optional(t, path, "period", 0.01, 86400.0, s.period);
  s.absent = optional(t, path, "absent", 0.0, 86400.0, s.absent);
  s.approach = optional(t, path, "approach", 0.01, 86400.0, s.approach);
  s.hold = optional(t, path, "hold", 0.0, 86400.0, s.hold);
  s.withdraw = optional(t, path, "withdraw", 0.01, 86400.0, s.withdraw);
  s.far = optional(t, path, "far", 0.0, 10000.0, s.far);
  s.near = optional(t, path, "near", 0.0, 10000.0, s.near);
  s.width = optional(t, path, "width", 1.0, 10000.0, s.width);
  // The four phases must fit in one period, and filling it exactly is allowed: 1 + 0.5 + 1 + 0.5
  // fits a period of 3 but not 2.9. Defaults count too, so lengthening one phase may call for a
  // longer period. The error names the whole table because no single key is at fault.
  if (s.absent + s.approach + s.hold + s.withdraw > s.period) {
    throw Bad{line_of(t), path + ": absent, approach, hold and withdraw take longer than period"};
  }
  out.hands.push_back(hand);
}

// `names` is shared by all regions of a file, so that a name used twice is caught at its second
// use.
void read_region(const toml::table& t, const std::string& path, std::set<std::string>& names,
                 WorldFile& out) {
  only_keys(t, path, {"name", "low", "high", "centre", "radius"});
  WorldRegion region;
  region.name = text(t, path, "name");
  if (region.name.empty()) throw Bad{line_of(t), path + " needs a name"};
  if (!names.insert(region.name).second) {
    bad(*t.get("name"), "a second region named \"" + region.name + "\"");
  }
  // Either key is enough to choose a circle, so a centre without a radius is reported as a missing
  // radius and not as a missing low.
  if (t.get("centre") != nullptr || t.get("radius") != nullptr) {
    if (t.get("low") != nullptr || t.get("high") != nullptr) {
      throw Bad{line_of(t), path + " takes either centre and radius or low and high"};
    }
    region.circle = true;
    region.centre = point(t, path, "centre");
    region.radius = required(t, path, "radius", 0.001, kLargest);
  } else {
    region.low = point(t, path, "low");
    region.high = point(t, path, "high");
    if (region.high.x <= region.low.x || region.high.y <= region.low.y) {
      bad(*t.get("high"), path + ".high must lie above and right of low");
    }
  }
  out.regions.push_back(std::move(region));
}

// Declared early because read_base, just below, calls it.
void read_additions(const toml::table& root, WorldFile& out);

// A file that starts from a built-in world (`world = "board"`) keeps its layout and adds walls,
// obstacles, hands and regions of its own.
void read_base(const toml::table& root, const toml::node& base, WorldFile& out) {
  const auto* name = base.as_string();
  if (name == nullptr) bad(base, "world must be the name of a built-in world in quotes");
  // The first lookup builds the catalog by parsing the built-in files through this same reader. A
  // built-in file must therefore lay out its own world: with a `world` key it would enter the
  // catalog's static initialisation again while that is still running.
  const WorldFile* built_in = world_catalog_file(name->get());
  if (built_in == nullptr) {
    bad(base, "no built-in world \"" + name->get() +
                  "\" (worlds: " + std::string(world_catalog_names()) + ")");
  }
  for (std::string_view key : {"arena", "lanes", "board", "robots"}) {
    if (const toml::node* n = root.get(key)) {
      bad(*n, std::string(key) + " comes from the world \"" + name->get() + "\"; leave it out");
    }
  }
  // Replaces all of `out`, so it has to come before the changes below. It is a copy; the catalog's
  // own file stays as it was.
  out = *built_in;
  // The key is tested first because `text` gives an empty string for an absent one, which would
  // wipe the inherited name.
  if (root.get("name") != nullptr) out.name = text(root, "", "name");
  if (root.get("description") != nullptr) out.description = text(root, "", "description");
  if (const toml::table* room = section(root, "room")) {
    only_keys(*room, "room", {"light", "temperature"});
    // The present value is the fallback, so a [room] that gives only the temperature keeps the
    // inherited light.
    out.light = whole(*room, "room", "light", 0, 65535, &out.light);
    out.temperature = whole(*room, "room", "temperature", -40, 85, &out.temperature);
  }
  if (root.get("inputs") != nullptr)
    bad(*root.get("inputs"), "inputs comes from the world; leave it out");
  read_additions(root, out);
}

void read_world(const toml::table& root, WorldFile& out, std::span<const std::string_view> extra) {
  // `extra` keys are merely let through; nothing here reads their values.
  only_keys(root, "",
            {"format", "world", "name", "description", "arena", "lanes", "board", "room", "inputs",
             "robots", "walls", "obstacles", "hands", "regions"},
            extra);
  const toml::node* format = root.get("format");
  if (format == nullptr) throw Bad{1, "no \"format = 1\" line: is this a world file?"};
  const auto* version = format->as_integer();
  if (version == nullptr) bad(*format, "format must be a whole number");
  if (version->get() != kWorldFileFormat) {
    bad(*format, "format " + std::to_string(version->get()) +
                     " is not one this quibbit-sim reads (" + std::to_string(kWorldFileFormat) +
                     ")");
  }
  // A file with a base skips everything below, since its layout is already complete.
  if (const toml::node* base = root.get("world")) {
    read_base(root, *base, out);
    return;
  }
  out.name = text(root, "", "name");
  out.description = text(root, "", "description");

  const toml::table* arena = section(root, "arena");
  const toml::table* lanes = section(root, "lanes");
  if (arena != nullptr && lanes != nullptr)
    bad(*lanes, "a world has either arena or lanes, not both");
  if (arena == nullptr && lanes == nullptr) throw Bad{1, "the world needs [arena] or [lanes]"};
  if (arena != nullptr) {
    only_keys(*arena, "arena", {"width", "height", "walls"});
    out.size = {required(*arena, "arena", "width", 1.0, kLargest),
                required(*arena, "arena", "height", 1.0, kLargest)};
    out.arena_walls = flag(*arena, "arena", "walls", true);
  } else {
    read_lanes(*lanes, out);
    // The wall runs around the whole block of lanes, not around each one.
    out.arena_walls = true;
  }
  if (const toml::table* board = section(root, "board")) {
    read_board(*board, lanes != nullptr, out);
    if (lanes != nullptr) {
      for (const double side : {out.lane.width, out.lane.height}) {
        const double cells = side / out.board.cell;
        // A lane of 250 mm with cells of 100 gives 2.5 and is refused. Whole cells keep the grid
        // in step from lane to lane, so every robot starts at the same place relative to the
        // lines. The tolerance absorbs rounding in the division.
        if (std::abs(cells - std::round(cells)) > 1e-9) {
          bad(*board, "board.cell must divide the lanes' width and height into whole cells");
        }
      }
    }
  }
  if (const toml::table* room = section(root, "room")) {
    only_keys(*room, "room", {"light", "temperature"});
    out.light = whole(*room, "room", "light", 0, 65535, &out.light);
    out.temperature = whole(*room, "room", "temperature", -40, 85, &out.temperature);
  }
  if (const toml::table* inputs = section(root, "inputs")) {
    only_keys(*inputs, "inputs", {"potentiometer_period", "button_period"});
    WorldInputs& in = out.inputs;
    in.potentiometer_period =
        optional(*inputs, "inputs", "potentiometer_period", 0.0, 86400.0, in.potentiometer_period);
    in.button_period = optional(*inputs, "inputs", "button_period", 0.0, 86400.0, in.button_period);
  }
  if (const toml::array* robots = list_of_tables(root, "robots", kWorldMaxRobots)) {
    if (lanes != nullptr) bad(*robots, "robots start in their lanes: leave out [[robots]]");
    for (std::size_t k = 0; k < robots->size(); ++k) {
      const toml::table& t = *robots->get(k)->as_table();
      const WorldRobotStart start = pose(t, item("robots", k));
      const Vec2 p = start.position;
      // Needs out.size, so the arena has to be read before the robots. A start exactly on the edge
      // is refused.
      if (p.x <= 0.0 || p.y <= 0.0 || p.x >= out.size.x || p.y >= out.size.y) {
        throw Bad{line_of(t), item("robots", k) + " starts outside the arena"};
      }
      out.robots.push_back(start);
    }
  }
  // The starts listed here are also the most robots an arena world can be set up with.
  if (arena != nullptr && out.robots.empty()) bad(*arena, "a world with an arena needs [[robots]]");
  read_additions(root, out);
}

// What a world file adds to its layout, and a file built on a named world adds to that one.
void read_additions(const toml::table& root, WorldFile& out) {
  // All four lists append, so whatever came from a built-in world stays in front. The indices in
  // errors still count the file's own tables.
  if (const toml::array* walls = list_of_tables(root, "walls", kMostWalls)) {
    for (std::size_t k = 0; k < walls->size(); ++k) {
      const toml::table& t = *walls->get(k)->as_table();
      const std::string path = item("walls", k);
      only_keys(t, path, {"from", "to"});
      out.walls.push_back({point(t, path, "from"), point(t, path, "to")});
    }
  }
  if (const toml::array* obstacles = list_of_tables(root, "obstacles", kMostWalls)) {
    for (std::size_t k = 0; k < obstacles->size(); ++k) {
      read_obstacle(*obstacles->get(k)->as_table(), item("obstacles", k), out);
      // One obstacle adds from 3 to 64 pieces, so capping the number of obstacles does not cap the
      // pieces. Inherited walls count as well.
      if (static_cast<int>(out.walls.size()) > kMostWalls) {
        bad(*obstacles->get(k), "more than " + std::to_string(kMostWalls) + " wall pieces");
      }
    }
  }
  // This caps the tables only. A hand for "each" robot multiplies later, so world_file_setup
  // counts the hands again.
  if (const toml::array* hands = list_of_tables(root, "hands", World::kMaxHands)) {
    for (std::size_t k = 0; k < hands->size(); ++k) {
      read_hand(*hands->get(k)->as_table(), item("hands", k), out);
    }
  }
  if (const toml::array* regions = list_of_tables(root, "regions", kMostRegions)) {
    std::set<std::string> names;
    // Inherited names go in first, so a file can't reuse the name of a region from its base world.
    for (const WorldRegion& region : out.regions) names.insert(region.name);
    for (std::size_t k = 0; k < regions->size(); ++k) {
      read_region(*regions->get(k)->as_table(), item("regions", k), names, out);
    }
  }
}

}  // namespace

// Returns 1 with `out` filled, or 0 with a one-line `error` and `out` unchanged. `source` only
// names the text in errors.
int world_file_parse(std::string_view text, std::string_view source, WorldFile& out,
                     std::string& error, std::span<const std::string_view> extra_keys) {
  const std::string name(source.empty() ? "world" : source);
  std::string guarded;
  int line = 1;
  if (world_file_text_guard(text, guarded, line) == 0) {
    error = name + ":" + std::to_string(line) +
            ": a private-use character (U+E000 to U+EBFF), which world files do not take";
    return 0;
  }
  try {
    const toml::table root = toml::parse(guarded, name);
    // Read into a local, so that a Bad thrown halfway leaves the caller's `out` as it was.
    WorldFile file;
    read_world(root, file, extra_keys);
    out = std::move(file);
    return 1;
  } catch (const toml::parse_error& e) {
    error = name + ":" + std::to_string(std::max<int>(1, static_cast<int>(e.source().begin.line))) +
            ": " + std::string(e.description());
  } catch (const Bad& e) {
    error = name + ":" + std::to_string(e.line) + ": " + e.what;
  }
  // One line, whatever the parser said, in the file's own characters.
  std::replace(error.begin(), error.end(), '\n', ' ');
  error = world_file_text_restore(error);
  return 0;
}

// Returns 1 with `out` filled, or 0 with `error` set and `out` unchanged. An empty `source` makes
// errors use the world's own name.
int world_file_setup(const WorldFile& file, int robots, WorldSetup& out, std::string& error,
                     std::string_view source) {
  const std::string name(source.empty() ? std::string_view(file.name) : source);
  if (robots < 1 || robots > kWorldMaxRobots) {
    error = name + ": from 1 to " + std::to_string(kWorldMaxRobots) + " robots, not " +
            std::to_string(robots);
    return 0;
  }
  WorldSetup setup;
  setup.name = file.name;
  setup.low = {0.0, 0.0};
  if (file.lanes) {
    const WorldFileLanes& lane = file.lane;
    // Rounds up: 7 robots at 5 per column need (7 + 4) / 5 = 2 columns. The next line gives the
    // height in lanes: 5 for those 7 robots, but only 3 for 3 robots.
    const int columns = (robots + lane.per_column - 1) / lane.per_column;
    const int stacked = std::min(robots, lane.per_column);
    setup.high = {2.0 * lane.margin + columns * lane.width,
                  2.0 * lane.margin + stacked * lane.height};
    // Without a board the grid is kept where it would be, with no lines.
    setup.board = file.board;
    // The grid begins at the low corner of the first lane, so lane edges fall on cell edges.
    setup.board.origin = {lane.margin, lane.margin};
    setup.board.columns = 0;
    setup.board.rows = 0;
    if (file.has_board) {
      // Rounded because the division may land just below a whole number, where a plain cast would
      // lose a cell. Lanes 300 mm wide with 100 mm cells in 2 columns give 6.
      setup.board.columns = static_cast<int>(std::lround(lane.width / file.board.cell)) * columns;
      setup.board.rows = static_cast<int>(std::lround(lane.height / file.board.cell)) * stacked;
    }
    // Robots fill a column upwards before the next begins. With 5 per column, robot 6 is in column
    // 1, row 1; for lanes of 300 by 200, a margin of 50 and a start at (50, 100) it stands at
    // (400, 350).
    for (int k = 0; k < robots; ++k) {
      const int column = k / lane.per_column;
      const int row = k % lane.per_column;
      setup.robots.push_back({{lane.margin + lane.start.position.x + column * lane.width,
                               lane.margin + row * lane.height + lane.start.position.y},
                              lane.start.heading});
    }
  } else {
    if (robots > static_cast<int>(file.robots.size())) {
      error = name + ": the world has starts for " + std::to_string(file.robots.size()) + " robot" +
              (file.robots.size() == 1 ? "" : "s") + ", not " + std::to_string(robots);
      return 0;
    }
    setup.high = file.size;
    if (file.has_board) setup.board = file.board;
    // Without a [board] both counts are set to 0, so that no lines appear whatever a default Board
    // holds.
    setup.board.columns = file.has_board ? file.board.columns : 0;
    setup.board.rows = file.has_board ? file.board.rows : 0;
    setup.robots.assign(file.robots.begin(), file.robots.begin() + robots);
  }
  if (file.arena_walls) setup.walls.add_box(setup.low, setup.high);
  for (const WallSegment& wall : file.walls) setup.walls.add(wall.a, wall.b);
  for (const WorldFileHand& hand : file.hands) {
    if (!hand.each) {
      // A hand for a robot beyond this run's count is left out without an error, so one file
      // serves smaller runs too.
      if (hand.robot < robots) setup.hands.emplace_back(hand.robot, hand.schedule);
      continue;
    }
    for (int k = 0; k < robots; ++k) {
      // A fresh copy for each robot, so the stagger doesn't pile up: with a delay of 1 and a
      // stagger of 0.4, robot 2 gets 1.8.
      WorldHandSchedule schedule = hand.schedule;
      schedule.delay += hand.stagger * k;
      setup.hands.emplace_back(k, schedule);
    }
  }
  // Can only be tested once the robot count is known: two hands for "each" make 10 with 5 robots,
  // but 20 with 10, above the limit of 16.
  if (static_cast<int>(setup.hands.size()) > World::kMaxHands) {
    error = name + ": more than " + std::to_string(World::kMaxHands) + " hands for " +
            std::to_string(robots) + " robots";
    return 0;
  }
  setup.inputs = file.inputs;
  setup.light = file.light;
  setup.temperature = file.temperature;
  setup.regions = file.regions;
  out = std::move(setup);
  return 1;
}

}  // namespace vantle::sim

// Reading a challenge: its world through the world reader, its limits and goals here.
#include "sim/challenge/challenge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "sim/world/world_catalog.hpp"
#include "sim/world/world_file_text.hpp"
#include "sim/world/world_record.hpp"

// Turns a challenge's TOML text into a Challenge. challenge_parse has the world reader take the
// world first, then parses the text again and lets read_task take the limits, the pass rule and
// the goals, which read_goal reads recursively into a tree. The world and the robot count must be
// in place before the goals, because goals are checked against both. Any fault found on the way is
// thrown as a Bad with its line and becomes one error message at the top.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

namespace vantle::sim {
namespace {

// Thrown by the readers below and caught only in challenge_parse, which puts the source's name and
// the line before `what`.
struct Bad {
  int line = 1;
  std::string what;
};

int line_of(const toml::node& node) {
  return std::max(1, static_cast<int>(node.source().begin.line));
}

[[noreturn]] void bad(const toml::node& node, std::string what) {
  throw Bad{line_of(node), std::move(what)};
}

const toml::node& need(const toml::table& t, std::string_view key, const std::string& path) {
  const toml::node* node = t.get(key);
  if (node == nullptr) throw Bad{line_of(t), path + " needs " + std::string(key)};
  return *node;
}

// Reads an integer or a float and checks it against low and high, both included. The fallback is
// returned unchecked, so a caller can pass one outside the range to mean "not given", as play_note
// does with 0 for a range of 1 to 88.
double number(const toml::table& t, std::string_view key, const std::string& path, double low,
              double high, double fallback, bool required) {
  const toml::node* node = t.get(key);
  if (node == nullptr) {
    if (required) throw Bad{line_of(t), path + " needs " + std::string(key)};
    return fallback;
  }
  double value = 0.0;
  if (const auto* i = node->as_integer()) {
    value = static_cast<double>(i->get());
  } else if (const auto* f = node->as_floating_point()) {
    value = f->get();
  } else {
    bad(*node, path + "." + std::string(key) + " must be a number");
  }
  // Written as a negated "inside" test so that TOML's nan, which fails every comparison, is
  // refused too.
  if (!(value >= low && value <= high)) {
    char text[96];
    std::snprintf(text, sizeof text, " must be from %g to %g", low, high);
    bad(*node, path + "." + std::string(key) + text);
  }
  return value;
}

int colour_code(const toml::node& node, const std::string& path) {
  const auto* name = node.as_string();
  if (name != nullptr) {
    // Tries codes 1 to 7; code 0 cannot be chosen by name. A value that is not a string ends in
    // the same message as an unknown name.
    for (int code = 1; code < 8; ++code) {
      if (name->get() == world_record_colour(code)) return code;
    }
  }
  bad(node, path + ".colour must be one of blue, green, cyan, red, magenta, yellow, white");
}

// %g drops trailing zeros, so a share of 0.8 shows as 80 and a distance of 50.0 as 50.
std::string fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Reads one goal and, for "all" and "any", the goals inside it. Each branch sets the kind, adds
// its own keys to `allowed`, reads its values and builds the text shown for the goal; the keys are
// checked at the end, so a bad value is reported before an unknown key.
ChallengeGoal read_goal(const toml::node& node, const std::string& path, const WorldFile& world,
                        int robots, int depth) {
  const toml::table* t = node.as_table();
  if (t == nullptr) bad(node, path + " must be a table");
  ChallengeGoal goal;
  const toml::node& kind_node = need(*t, "kind", path);
  const auto* kind = kind_node.as_string();
  if (kind == nullptr) bad(kind_node, path + ".kind must be a text in quotes");
  const std::string k = kind->get();
  std::vector<std::string_view> allowed = {"kind", "score", "robot"};
  goal.score = number(*t, "score", path, 0.0, 1.0e6, 1.0, false);
  goal.robot = static_cast<int>(number(*t, "robot", path, 0, robots - 1, 0, false));
  // number also accepts floats and the cast would cut them, so robot = 1.0 is refused here
  // although its value is in range.
  if (const toml::node* r = t->get("robot"); r != nullptr && !r->is_integer()) {
    bad(*r, path + ".robot must be a robot's number");
  }
  // The robot is named in the text only when there is more than one to tell apart.
  const std::string who = robots > 1 ? "robot " + std::to_string(goal.robot) + ": " : "";
  if (k == "all" || k == "any") {
    goal.kind = k == "all" ? ChallengeGoalKind::kAll : ChallengeGoalKind::kAny;
    allowed.push_back("goals");
    // read_task starts at depth 1, so lists may nest down to depth 7 and a goal at depth 8 must be
    // a single one. This bounds the recursion.
    if (depth >= 8) bad(node, path + ": goals nest too deep");
    const toml::node& list = need(*t, "goals", path);
    const toml::array* array = list.as_array();
    if (array == nullptr || array->empty() || array->size() > 100) {
      bad(list, path + ".goals must be a list of 1 to 100 goals");
    }
    std::string words;
    for (std::size_t n = 0; n < array->size(); ++n) {
      goal.goals.push_back(read_goal(*array->get(n), path + ".goals[" + std::to_string(n) + "]",
                                     world, robots, depth + 1));
      words += (n == 0 ? "" : k == "all" ? " and " : " or ") + goal.goals.back().text;
    }
    // An "all" goal holding no_bump and sound, with one robot, reads "all of (no bump and make a
    // sound)".
    goal.text = k + " of (" + words + ")";
  } else if (k == "reach") {
    goal.kind = ChallengeGoalKind::kReach;
    allowed.push_back("region");
    const toml::node& r = need(*t, "region", path);
    const auto* name = r.as_string();
    if (name == nullptr) bad(r, path + ".region must be a region's name in quotes");
    // The name comes from the guarded text, so it is restored before it is compared with the
    // world's region names.
    const std::string wanted = world_file_text_restore(name->get());
    const auto found = std::find_if(world.regions.begin(), world.regions.end(),
                                    [&](const WorldRegion& w) { return w.name == wanted; });
    if (found == world.regions.end()) bad(r, "the world has no region \"" + wanted + "\"");
    // The region is copied into the goal, which therefore does not depend on the world's list
    // afterwards.
    goal.region = *found;
    goal.text = who + "reach " + goal.region.name;
  } else if (k == "on_line") {
    goal.kind = ChallengeGoalKind::kOnLine;
    allowed.push_back("share");
    goal.share = number(*t, "share", path, 0.0, 1.0, 0.0, true);
    goal.text = who + "stay on the line " + fixed(goal.share * 100.0) + "% of the time";
  } else if (k == "end_near_start") {
    goal.kind = ChallengeGoalKind::kEndNearStart;
    allowed.push_back("distance");
    goal.distance = number(*t, "distance", path, 0.0, 1.0e5, 50.0, false);
    goal.text = who + "end within " + fixed(goal.distance) + " mm of the start";
  } else if (k == "turns") {
    goal.kind = ChallengeGoalKind::kTurns;
    allowed.push_back("turns");
    allowed.push_back("angle");
    goal.turns = static_cast<int>(number(*t, "turns", path, 1, 1000, 1, true));
    goal.angle = number(*t, "angle", path, 10.0, 180.0, 90.0, false);
    goal.text = who + "turn " + std::to_string(goal.turns) + " time" +
                (goal.turns == 1 ? "" : "s") + " by " + fixed(goal.angle) + " degrees";
  } else if (k == "no_bump") {
    goal.kind = ChallengeGoalKind::kNoBump;
    goal.text = who + "no bump";
  } else if (k == "show_colour") {
    goal.kind = ChallengeGoalKind::kShowColour;
    allowed.push_back("colour");
    goal.colour = colour_code(need(*t, "colour", path), path);
    goal.text = who + "show " + world_record_colour(goal.colour);
  } else if (k == "play_note") {
    goal.kind = ChallengeGoalKind::kPlayNote;
    allowed.push_back("note");
    // Without a note the goal keeps 0, which stands for any note in the text below.
    goal.note = static_cast<int>(number(*t, "note", path, 1, 88, 0, false));
    goal.text = who + (goal.note == 0 ? std::string("play a note")
                                      : "play note " + std::to_string(goal.note));
  } else if (k == "sound") {
    goal.kind = ChallengeGoalKind::kSound;
    goal.text = who + "make a sound";
  } else {
    bad(kind_node, path + ".kind \"" + k +
                       "\" is none of all, any, reach, on_line, end_near_start, turns, no_bump, "
                       "show_colour, play_note, sound");
  }
  // Runs once the kind is known, because the same key can be right for one kind and wrong for
  // another: "share" passes for on_line and is refused for reach. The line reported is the key's
  // own.
  for (const auto& [key, value] : *t) {
    if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
      throw Bad{std::max(1, static_cast<int>(key.source().begin.line)),
                "unknown key \"" + path + "." + std::string(key.str()) + "\" for a " + k + " goal"};
    }
  }
  return goal;
}

// Expects out.world to be filled already. Fills the rest in an order that matters: out.robots is
// read before the goals, whose robot numbers must lie below it.
void read_task(const toml::table& root, Challenge& out) {
  out.name_given = root.get("name") != nullptr;
  const toml::node* limits_node = root.get("limits");
  if (limits_node == nullptr) throw Bad{1, "a challenge needs [limits] with its time"};
  const toml::table* limits = limits_node->as_table();
  if (limits == nullptr) bad(*limits_node, "limits must be a table ([limits])");
  for (const auto& [key, value] : *limits) {
    if (key.str() != "time" && key.str() != "robots") {
      throw Bad{std::max(1, static_cast<int>(key.source().begin.line)),
                "unknown key \"limits." + std::string(key.str()) + "\""};
    }
  }
  out.time_limit = number(*limits, "time", "limits", 0.1, 86400.0, 0.0, true);
  out.robots = static_cast<int>(number(*limits, "robots", "limits", 1, kWorldMaxRobots, 1, false));
  if (const toml::node* r = limits->get("robots"); r != nullptr && !r->is_integer()) {
    bad(*r, "limits.robots must be a whole number");
  }
  std::string pass = "all";
  if (const toml::node* p = root.get("pass")) {
    const auto* value = p->as_string();
    if (value == nullptr || (value->get() != "all" && value->get() != "any")) {
      bad(*p, "pass must be \"all\" or \"any\"");
    }
    pass = value->get();
  }
  // The top-level goals hang under one "all" or "any" goal, so the whole challenge is a single
  // tree with the pass rule at its root.
  out.goal.kind = pass == "all" ? ChallengeGoalKind::kAll : ChallengeGoalKind::kAny;
  out.goal.text = pass;
  const toml::node* goals = root.get("goals");
  if (goals == nullptr) throw Bad{1, "a challenge needs [[goals]]"};
  const toml::array* array = goals->as_array();
  // is_array_of_tables is false for an empty array, so at least one goal is required.
  if (array == nullptr || !array->is_array_of_tables() || array->size() > 100) {
    bad(*goals, "goals must be a list of up to 100 tables ([[goals]])");
  }
  for (std::size_t n = 0; n < array->size(); ++n) {
    out.goal.goals.push_back(
        read_goal(*array->get(n), "goals[" + std::to_string(n) + "]", out.world, out.robots, 1));
  }
}

}  // namespace

// Returns 1 and fills `out`, or returns 0 with `error` set and `out` untouched, since all work is
// done on a local Challenge that is moved out at the end. Messages begin with the source's name,
// or "challenge" when it is empty, as in "challenge:4: ...".
int challenge_parse(std::string_view text, std::string_view source, Challenge& out,
                    std::string& error) {
  const std::string name(source.empty() ? "challenge" : source);
  static constexpr std::string_view kTaskKeys[] = {"limits", "pass", "goals"};
  Challenge challenge;
  // kTaskKeys tells the world reader which top-level keys belong to the challenge and are read
  // here instead.
  if (world_file_parse(text, name, challenge.world, error, kTaskKeys) == 0) return 0;
  // The world reader has refused any text the guard refuses.
  std::string guarded;
  int line = 1;
  world_file_text_guard(text, guarded, line);
  try {
    const toml::table root = toml::parse(guarded, name);
    read_task(root, challenge);
  } catch (const toml::parse_error& e) {
    error = name + ":" + std::to_string(std::max<int>(1, static_cast<int>(e.source().begin.line))) +
            ": " + std::string(e.description());
    return 0;
  } catch (const Bad& e) {
    error = name + ":" + std::to_string(e.line) + ": " + e.what;
    // Keeps the message on one line even if a name quoted from the file holds a line break.
    std::replace(error.begin(), error.end(), '\n', ' ');
    error = world_file_text_restore(error);
    return 0;
  }
  WorldSetup probe;
  // The setup itself is thrown away; building it shows now, rather than at the start of a run,
  // whether the world can be set up for this number of robots.
  if (world_file_setup(challenge.world, challenge.robots, probe, error, name) == 0) return 0;
  // A challenge built on a named world is not called after that world: it has its own name or
  // none (the caller then names it after its file).
  if (challenge.name_given) challenge.name = challenge.world.name;
  challenge.description = challenge.world.description;
  out = std::move(challenge);
  return 1;
}

}  // namespace vantle::sim

// A challenge: a world file with a task in it (docs/worlds.md, "Challenges"): the robots to
// run, a limit of simulated time, and goals over what the robots did, each with a score,
// combined with all or any. Read from the same TOML as worlds, with `[limits]`, `pass` and
// `[[goals]]` beside the world's own keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/world/world_file.hpp"
#include "sim/world/world_region.hpp"

namespace vantle::sim {

enum class ChallengeGoalKind {
  kAll,           // every goal in `goals`
  kAny,           // at least one of `goals`
  kReach,         // the robot's centre inside `region` at some moment
  kOnLine,        // a floor sensor sees the line for at least `share` of the time
  kEndNearStart,  // the robot ends within `distance` mm of where it started
  kTurns,         // at least `turns` turns of `angle` degrees, either way
  kNoBump,        // no bump counted
  kShowColour,    // an LED shows `colour` at some moment
  kPlayNote,      // the robot plays `note` (0: any note) at some moment
  kSound,         // the buzzer sounds or a note plays at some moment
};

struct ChallengeGoal {
  ChallengeGoalKind kind = ChallengeGoalKind::kAll;
  int robot = 0;
  WorldRegion region;
  double share = 0.0;
  double distance = 50.0;
  int turns = 1;
  double angle = 90.0;
  int colour = 0;
  int note = 0;
  double score = 1.0;
  std::vector<ChallengeGoal> goals;
  std::string text;  // what the goal asks, in words, for the verdict
};

struct Challenge {
  std::string name;  // empty when the file gives none
  std::string description;
  bool name_given = false;  // the file has a name of its own
  WorldFile world;
  int robots = 1;
  double time_limit = 0.0;  // s of simulated time
  ChallengeGoal goal;       // kAll or kAny over the file's goals
};

// The floor reading below which a floor sensor is said to see the line (white paper is about
// 100, the middle of a line about 10). A robot centred on a line has each sensor's spot over one
// of its edges, reading about 82: that robot is on the line.
inline constexpr int kChallengeLineFloor = 90;

// Reads a challenge from `text`; errors are one line, "SOURCE:LINE: what is wrong".
int challenge_parse(std::string_view text, std::string_view source, Challenge& out,
                    std::string& error);

}  // namespace vantle::sim

// Judging a challenge on the record of a run, after the run: the same record gives the same
// verdict wherever and whenever it is judged.
#pragma once

#include <string>
#include <vector>

#include "sim/challenge/challenge.hpp"
#include "sim/world/world.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::sim {

struct ChallengeGoalResult {
  std::string text;  // what the goal asks
  bool met = false;
  double score = 0.0;  // its score when met, else 0
  double worth = 0.0;  // its score
  std::string detail;  // what the robot did instead, when not met
};

struct ChallengeVerdict {
  bool passed = false;
  double score = 0.0;
  double worth = 0.0;
  std::vector<ChallengeGoalResult> goals;  // the challenge's own goals, in order
  // Simulated seconds at which the simulator ended a program still running (--time-limit);
  // 0 when the program ended by itself.
  double stopped_at = 0.0;
};

// Judges the entries up to the challenge's time limit; `starts` are the robots' start poses.
ChallengeVerdict challenge_judge(const Challenge& challenge,
                                 const std::vector<WorldRobotStart>& starts,
                                 const std::vector<WorldRecordEntry>& entries);

// The verdict as printed at the end of a run: a first line "challenge NAME: passed (score S of
// W)" or "challenge NAME: failed: GOAL, GOAL (score S of W)", then a line per goal.
std::string challenge_verdict_text(const Challenge& challenge, const ChallengeVerdict& verdict);

}  // namespace vantle::sim

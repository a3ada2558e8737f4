// How a challenge's goals stand while the run goes on, for the live page: the judge's verdict
// on the record so far, told apart into what is settled and what the rest of the run may
// still change.
#pragma once

#include <string>
#include <vector>

#include "sim/challenge/challenge.hpp"
#include "sim/challenge/challenge_judge.hpp"

namespace vantle::sim {

enum class ChallengeGoalState {
  kPending,  // the rest of the run may still change it
  kMet,
  kMissed,
};

struct ChallengeGoalProgress {
  ChallengeGoalState state = ChallengeGoalState::kPending;
  std::string detail;  // what the robot did instead, when missed
};

// Whether a goal, once met on part of a run, stays met whatever the robot does later (reaching
// a place, turning, showing a colour, playing a note). Staying on the line, ending near the
// start and not bumping are known only when the run or its time is over.
bool challenge_goal_settles_when_met(const ChallengeGoal& goal);

// The challenge's own goals, in order, given the verdict on the record up to world time `now`.
// Once the run has ended or its time limit has passed, every goal is settled as the verdict has
// it; before that, only a met goal that stays met is.
std::vector<ChallengeGoalProgress> challenge_progress_of(const Challenge& challenge,
                                                         const ChallengeVerdict& verdict,
                                                         double now, bool ended);

// Judges the record so far and tells how the goals stand.
std::vector<ChallengeGoalProgress> challenge_progress(const Challenge& challenge,
                                                      const std::vector<WorldRobotStart>& starts,
                                                      const std::vector<WorldRecordEntry>& entries,
                                                      double now);

const char* challenge_goal_state_name(ChallengeGoalState state);

}  // namespace vantle::sim

// Live goal states from the judge's verdict.
#include "sim/challenge/challenge_progress.hpp"

namespace vantle::sim {

bool challenge_goal_settles_when_met(const ChallengeGoal& goal) {
  switch (goal.kind) {
    case ChallengeGoalKind::kReach:
    case ChallengeGoalKind::kTurns:
    case ChallengeGoalKind::kShowColour:
    case ChallengeGoalKind::kPlayNote:
      return true;
    case ChallengeGoalKind::kAll:
    case ChallengeGoalKind::kAny:
      // An "any" met by a goal that may come undone is not settled either; asking it of every
      // inner goal keeps the rule simple and never ticks too early.
      for (const ChallengeGoal& inner : goal.goals) {
        if (!challenge_goal_settles_when_met(inner)) return false;
      }
      return true;
    default:
      return false;
  }
}

std::vector<ChallengeGoalProgress> challenge_progress_of(const Challenge& challenge,
                                                         const ChallengeVerdict& verdict,
                                                         double now, bool ended) {
  // The judge reads nothing after the time limit, so past it the verdict is the final one.
  const bool over = ended || now > challenge.time_limit;
  std::vector<ChallengeGoalProgress> out;
  const std::vector<ChallengeGoal>& goals = challenge.goal.goals;
  for (std::size_t k = 0; k < verdict.goals.size(); ++k) {
    const ChallengeGoalResult& result = verdict.goals[k];
    ChallengeGoalProgress p;
    if (over) {
      p.state = result.met ? ChallengeGoalState::kMet : ChallengeGoalState::kMissed;
      if (!result.met) p.detail = result.detail;
    } else if (result.met && k < goals.size() && challenge_goal_settles_when_met(goals[k])) {
      p.state = ChallengeGoalState::kMet;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ChallengeGoalProgress> challenge_progress(const Challenge& challenge,
                                                      const std::vector<WorldRobotStart>& starts,
                                                      const std::vector<WorldRecordEntry>& entries,
                                                      double now) {
  return challenge_progress_of(challenge, challenge_judge(challenge, starts, entries), now, false);
}

const char* challenge_goal_state_name(ChallengeGoalState state) {
  switch (state) {
    case ChallengeGoalState::kMet:
      return "met";
    case ChallengeGoalState::kMissed:
      return "missed";
    default:
      return "pending";
  }
}

}  // namespace vantle::sim

// Each goal against the robot's entries within the time limit.
#include "sim/challenge/challenge_judge.hpp"

#include <cmath>
#include <cstdio>

namespace vantle::sim {
namespace {

// Works out how a finished or partial run did against its challenge, from the recorded entries
// alone. challenge_judge takes the challenge's own goals in order, has judge decide each one and
// adds up score and worth; challenge_verdict_text turns the result into words. For a plain goal,
// judge picks out that robot's entries within the time limit and tests them; for a group it calls
// itself on the inner goals. Nothing is kept between calls, and entries must come in time order,
// since some goals look at the first or last one.
struct Judged {
  bool met = false;
  std::string detail;
};

std::string times(int count) {
  return std::to_string(count) + (count == 1 ? " time" : " times");
}

Judged judge(const ChallengeGoal& goal, const Challenge& challenge,
             const std::vector<WorldRobotStart>& starts,
             const std::vector<WorldRecordEntry>& entries) {
  if (goal.kind == ChallengeGoalKind::kAll || goal.kind == ChallengeGoalKind::kAny) {
    const bool all = goal.kind == ChallengeGoalKind::kAll;
    // "All" starts met and one failure undoes it; "any" starts unmet and one success is enough. An
    // empty "all" is therefore met and an empty "any" is not.
    Judged result{all, {}};
    for (const ChallengeGoal& inner : goal.goals) {
      const Judged j = judge(inner, challenge, starts, entries);
      if (all && !j.met) {
        result.met = false;
        if (!result.detail.empty()) result.detail += "; ";
        // Inner failures are gathered without stopping at the first, so the detail names each
        // unmet inner goal with its own reason.
        result.detail += inner.text + ": " + j.detail;
      }
      if (!all && j.met) result.met = true;
    }
    if (!all && !result.met) result.detail = "none of them";
    return result;
  }
  // The robot's entries within the limit, in order of time (entries come in that order).
  std::vector<const WorldRecordEntry*> mine;
  for (const WorldRecordEntry& e : entries) {
    if (e.robot == goal.robot && e.time <= challenge.time_limit) mine.push_back(&e);
  }
  // Also guards what follows: front(), back() and the division by mine.size() need at least one
  // entry. A robot with no entries fails even the goal of not bumping.
  if (mine.empty()) return {false, "the robot did nothing in time"};
  switch (goal.kind) {
    case ChallengeGoalKind::kReach: {
      // Serves only the failure text. Meeting the goal depends on region.contains, while this
      // distance is taken to the region's middle, not to its edge.
      double nearest = 1e300;
      for (const WorldRecordEntry* e : mine) {
        const Vec2 p{e->x, e->y};
        if (goal.region.contains(p)) return {true, {}};
        const Vec2 middle =
            goal.region.circle ? goal.region.centre : (goal.region.low + goal.region.high) * 0.5;
        nearest = std::min(nearest, length(p - middle));
      }
      char text[64];
      std::snprintf(text, sizeof text, "came no nearer than %.0f mm to its middle", nearest);
      return {false, text};
    }
    case ChallengeGoalKind::kOnLine: {
      int on = 0;
      for (const WorldRecordEntry* e : mine) {
        // The darker of the two sensors decides, so one is enough: readings of 82 and 100 count as
        // on the line, 95 and 100 do not.
        if (std::min(e->sensors.left_floor, e->sensors.right_floor) < kChallengeLineFloor) ++on;
      }
      // A share of entries rather than of seconds: 3 entries of 4 on the line give 0.75, however
      // far apart in time they lie.
      const double share = static_cast<double>(on) / static_cast<double>(mine.size());
      char text[64];
      std::snprintf(text, sizeof text, "on the line %.0f%% of the time", share * 100.0);
      return {share >= goal.share, text};
    }
    case ChallengeGoalKind::kEndNearStart: {
      // A negative robot number becomes a huge one here, so the single check below catches it too.
      const std::size_t robot = static_cast<std::size_t>(goal.robot);
      if (robot >= starts.size()) return {false, "no start"};
      const double away = length(Vec2{mine.back()->x, mine.back()->y} - starts[robot].position);
      char text[64];
      std::snprintf(text, sizeof text, "ended %.0f mm from the start", away);
      return {away <= goal.distance, text};
    }
    case ChallengeGoalKind::kTurns: {
      // A turn is counted once the heading has moved `angle` degrees (less a tenth, for the
      // wobble of a real turn) either way from where the last turn ended.
      int turns = 0;
      // With `angle` 90 the threshold is 81. Headings 0, 50, 82, 170 give two turns: 82 is the
      // first and becomes the new `from`, and 170 is 88 further on.
      double from = mine.front()->heading;
      for (const WorldRecordEntry* e : mine) {
        const double moved = std::abs(degrees(wrap_angle(radians(e->heading - from))));
        if (moved >= goal.angle * 0.9) {
          ++turns;
          from = e->heading;
        }
      }
      return {turns >= goal.turns, "turned " + times(turns)};
    }
    case ChallengeGoalKind::kNoBump: {
      // The last entry within the limit holds the total, so bumps after the time limit don't
      // count.
      const int bumps = mine.back()->bumps;  // counted from the start of the run
      return {bumps == 0, "bumped " + times(bumps)};
    }
    case ChallengeGoalKind::kShowColour:
      for (const WorldRecordEntry* e : mine) {
        if (e->left_led == goal.colour || e->right_led == goal.colour) return {true, {}};
      }
      return {false, std::string("never showed ") + world_record_colour(goal.colour)};
    case ChallengeGoalKind::kPlayNote:
      for (const WorldRecordEntry* e : mine) {
        if (goal.note == 0 ? e->note > 0 : e->note == goal.note) return {true, {}};
      }
      return {false, goal.note == 0 ? "played no note" : "never played it"};
    case ChallengeGoalKind::kSound:
      // A beep or a pitch sets the buzzer; a note sets the note with the buzzer at 0.
      for (const WorldRecordEntry* e : mine) {
        if (e->buzzer > 0.0 || e->note > 0) return {true, {}};
      }
      return {false, "made no sound"};
    default:
      return {false, {}};
  }
}

// %g drops trailing zeros, so 1.0 prints as "1" and 2.5 as "2.5".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

ChallengeVerdict challenge_judge(const Challenge& challenge,
                                 const std::vector<WorldRobotStart>& starts,
                                 const std::vector<WorldRecordEntry>& entries) {
  ChallengeVerdict verdict;
  const bool all = challenge.goal.kind == ChallengeGoalKind::kAll;
  // Same starting value as for a group in judge: "all" passes until a goal fails, "any" fails
  // until one is met.
  verdict.passed = all;
  for (const ChallengeGoal& goal : challenge.goal.goals) {
    const Judged j = judge(goal, challenge, starts, entries);
    ChallengeGoalResult result;
    result.text = goal.text;
    result.met = j.met;
    // Only the challenge's own goals carry score into the verdict; the scores of goals nested in a
    // group are not added.
    result.worth = goal.score;
    result.score = j.met ? goal.score : 0.0;
    result.detail = j.met ? std::string() : j.detail;
    verdict.score += result.score;
    verdict.worth += result.worth;
    // Passing and score are separate. In an "any" challenge with goals worth 1 and 2, meeting just
    // the first passes with 1 of 3.
    if (all && !j.met) verdict.passed = false;
    if (!all && j.met) verdict.passed = true;
    verdict.goals.push_back(std::move(result));
  }
  return verdict;
}

std::string challenge_verdict_text(const Challenge& challenge, const ChallengeVerdict& verdict) {
  std::string text = "challenge " + challenge.name + ": ";
  if (verdict.passed) {
    text += "passed";
  } else {
    text += "failed:";
    bool first = true;
    for (const ChallengeGoalResult& goal : verdict.goals) {
      if (goal.met) continue;
      text += first ? " " : ", ";
      text += goal.text;
      first = false;
    }
    if (challenge.goal.kind == ChallengeGoalKind::kAny) text += " (any one would do)";
  }
  text += " (score " + number(verdict.score) + " of " + number(verdict.worth) + ")\n";
  for (const ChallengeGoalResult& goal : verdict.goals) {
    text += goal.met ? "  met:     " : "  not met: ";
    text += goal.text + " (" + number(goal.score) + " of " + number(goal.worth) + ")";
    if (!goal.met && !goal.detail.empty()) text += ": " + goal.detail;
    text += '\n';
  }
  return text;
}

}  // namespace vantle::sim

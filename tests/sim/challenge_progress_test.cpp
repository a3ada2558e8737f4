// How a challenge's goals stand during a run: a goal that stays met is ticked as soon as the
// record so far meets it, one that the rest of the run could undo waits for the end, and once
// the time limit has passed or the run has ended every goal stands as the verdict has it.
#include "sim/challenge/challenge_progress.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/challenge/challenge_judge.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Every case shares this world and adds its own goals at the end. The dock spans y from 0 to 200,
// so a robot that starts at y = 100 and moves only along x enters it at x = 800.
const std::string kWorld = R"(format = 1
name = "progress"
[arena]
width = 1000
height = 1000
[[robots]]
x = 100
y = 100
[[regions]]
name = "dock"
low = [800, 0]
high = [1000, 200]
[limits]
time = 10
)";

// Uses EXPECT because ASSERT can only be used in functions that return void. After a parse failure
// the case goes on with whatever the challenge then holds.
Challenge read(const std::string& goal) {
  Challenge challenge;
  std::string error;
  EXPECT_EQ(
      challenge_parse(kWorld + "[[goals]]\n" + goal + "\n", "progress.toml", challenge, error), 1)
      << error;
  return challenge;
}

// Robot 0's record up to `seconds`, one entry per 20 ms, each shaped by `at`.
std::vector<WorldRecordEntry> run(double seconds,
                                  const std::function<void(double, WorldRecordEntry&)>& at) {
  std::vector<WorldRecordEntry> entries;
  // Times are computed from k instead of summed, so rounding does not build up, and the small
  // slack keeps the entry that falls on the last moment. Negative seconds give an empty record.
  for (int k = 0; k * 0.02 <= seconds + 1e-9; ++k) {
    WorldRecordEntry e;
    e.time = k * 0.02;
    e.x = 100.0;
    e.y = 100.0;
    // Called last, so a case can override the time and the starting position set above.
    at(e.time, e);
    entries.push_back(e);
  }
  return entries;
}

// Must agree with the robot's position in kWorld, since distances from the start are measured from
// here.
const std::vector<WorldRobotStart> kStarts = {{{100.0, 100.0}, 0.0}};

struct ProgressCase {
  const char* what;
  std::string goal;
  std::function<void(double, WorldRecordEntry&)> at;
  double seconds;  // the record so far, and the world's time
  ChallengeGoalState state;
  const char* detail;  // for a missed goal
};

TEST(ChallengeProgressTest, GoalsStandAsTheRecordSoFarSettlesThem) {
  const auto quiet = [](double, WorldRecordEntry&) {};
  // Moves 100 mm per second, so the robot reaches the dock at 7 s: at 8 s it is inside, at x =
  // 900, and at 6 s it is still short of it, at x = 700.
  const auto east = [](double t, WorldRecordEntry& e) { e.x = 100.0 + 100.0 * t; };
  const auto note = [](double t, WorldRecordEntry& e) { e.note = t > 1.0 ? 49 : 0; };
  const auto bump = [](double t, WorldRecordEntry& e) { e.bumps = t > 1.0 ? 1 : 0; };
  using S = ChallengeGoalState;
  // The limit is 10 s, so cases of 10.5 s are past it and must be settled, and a dock reached at
  // 10.2 s comes too late to count. Before the limit, a goal such as no_bump stays pending even
  // after a bump, and a combined goal can be ticked early only if none of its parts is of that
  // kind.
  const ProgressCase cases[] = {
      {"reached: ticked at once", "kind = \"reach\"\nregion = \"dock\"", east, 8.0, S::kMet, ""},
      {"not reached yet", "kind = \"reach\"\nregion = \"dock\"", east, 6.0, S::kPending, ""},
      {"not reached in time", "kind = \"reach\"\nregion = \"dock\"", quiet, 10.5, S::kMissed,
       "came no nearer than"},
      {"reached after the limit", "kind = \"reach\"\nregion = \"dock\"",
       [](double t, WorldRecordEntry& e) { e.x = t > 10.2 ? 900.0 : 100.0; }, 10.5, S::kMissed,
       "came no nearer than"},
      {"note played", "kind = \"play_note\"", note, 2.0, S::kMet, ""},
      {"colour shown", "kind = \"show_colour\"\ncolour = \"red\"",
       [](double, WorldRecordEntry& e) { e.left_led = 4; }, 0.5, S::kMet, ""},
      {"turned", "kind = \"turns\"\nturns = 1",
       [](double t, WorldRecordEntry& e) { e.heading = t < 1.0 ? 0.0 : 90.0; }, 2.0, S::kMet, ""},
      {"no bump so far: the rest may bump", "kind = \"no_bump\"", quiet, 5.0, S::kPending, ""},
      {"a bump: still told at the end", "kind = \"no_bump\"", bump, 5.0, S::kPending, ""},
      {"no bump by the limit", "kind = \"no_bump\"", quiet, 10.5, S::kMet, ""},
      {"bumped by the limit", "kind = \"no_bump\"", bump, 10.5, S::kMissed, "bumped 1 time"},
      {"near the start so far", "kind = \"end_near_start\"", quiet, 5.0, S::kPending, ""},
      {"on the line so far", "kind = \"on_line\"\nshare = 0.5",
       [](double, WorldRecordEntry& e) { e.sensors.left_floor = 10; }, 5.0, S::kPending, ""},
      {"all of goals that stay met",
       "kind = \"all\"\ngoals = [{kind = \"play_note\"}, "
       "{kind = \"reach\", region = \"dock\"}]",
       [](double t, WorldRecordEntry& e) {
         e.note = 3;
         e.x = 100.0 + 100.0 * t;
       },
       8.0, S::kMet, ""},
      {"any, one of which may come undone",
       "kind = \"any\"\ngoals = [{kind = \"play_note\"}, "
       "{kind = \"no_bump\"}]",
       note, 2.0, S::kPending, ""},
      {"nothing recorded yet", "kind = \"play_note\"", quiet, -1.0, S::kPending, ""},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Challenge challenge = read(c.goal);
    // The world's time cannot be negative, so the case with an empty record is judged at time 0.
    const auto progress =
        challenge_progress(challenge, kStarts, run(c.seconds, c.at), std::max(c.seconds, 0.0));
    ASSERT_EQ(progress.size(), 1u);
    // Compares names instead of enum values so that a failure prints readable states.
    EXPECT_STREQ(challenge_goal_state_name(progress[0].state), challenge_goal_state_name(c.state));
    if (c.state == S::kMissed) {
      EXPECT_NE(progress[0].detail.find(c.detail), std::string::npos) << progress[0].detail;
    } else {
      // Only a missed goal explains itself; a met or pending one must leave the detail empty.
      EXPECT_EQ(progress[0].detail, "");
    }
  }
}

TEST(ChallengeProgressTest, AtTheEndEveryGoalStandsAsTheVerdictHasIt) {
  Challenge challenge;
  std::string error;
  ASSERT_EQ(challenge_parse(kWorld + "[[goals]]\nkind = \"no_bump\"\n[[goals]]\nkind = "
                                     "\"end_near_start\"\n[[goals]]\nkind = \"play_note\"\n",
                            "progress.toml", challenge, error),
            1)
      << error;
  // Three seconds at 100 mm per second end 300 mm from the start, with no bump and no note, so one
  // goal is met and two are missed.
  const auto entries = run(3.0, [](double t, WorldRecordEntry& e) { e.x = 100.0 + 100.0 * t; });
  const ChallengeVerdict verdict = challenge_judge(challenge, kStarts, entries);
  // The same verdict is read twice at 3 s, well inside the limit, and only the flag for a finished
  // run differs. Any difference between the two results therefore comes from that flag.
  const auto during = challenge_progress_of(challenge, verdict, 3.0, false);
  const auto after = challenge_progress_of(challenge, verdict, 3.0, true);
  ASSERT_EQ(during.size(), 3u);
  ASSERT_EQ(after.size(), 3u);
  // Even the two goals the verdict counts as missed stay pending here, as the robot could still
  // return or play a note.
  for (const auto& p : during) EXPECT_EQ(p.state, ChallengeGoalState::kPending);
  EXPECT_EQ(after[0].state, ChallengeGoalState::kMet);
  EXPECT_EQ(after[1].state, ChallengeGoalState::kMissed);
  EXPECT_EQ(after[1].detail, "ended 300 mm from the start");
  EXPECT_EQ(after[2].state, ChallengeGoalState::kMissed);
  EXPECT_EQ(after[2].detail, "played no note");
}

}  // namespace
}  // namespace vantle::test

// Challenges: each goal judged on recorded runs (met, and missed with what the robot did
// instead), goals combined with all and any, the time limit, scores, and the reader's mistakes.
#include "sim/challenge/challenge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/challenge/challenge_judge.hpp"
#include "sim/world/world_record.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// The world every judged challenge here runs in: a fixed arena with a region in a corner.
const std::string kWorld = R"(format = 1
name = "judged"
[arena]
width = 1000
height = 1000
[[robots]]
x = 100
y = 100
[[robots]]
x = 900
y = 900
[[regions]]
name = "corner"
low = [800, 0]
high = [1000, 200]
[[regions]]
name = "pool"
centre = [500, 500]
radius = 50
[limits]
time = 10
robots = 2
)";

Challenge read(const std::string& goals, const std::string& pass = "all") {
  Challenge challenge;
  std::string error;
  const std::string text = "pass = \"" + pass + "\"\n" + kWorld + goals;
  EXPECT_EQ(challenge_parse(text, "judged.toml", challenge, error), 1) << error;
  return challenge;
}

// A recorded run of robot 0: one entry per 20 ms for `seconds`, each shaped by `at`.
std::vector<WorldRecordEntry> run(double seconds,
                                  const std::function<void(double, WorldRecordEntry&)>& at) {
  std::vector<WorldRecordEntry> entries;
  for (int k = 0; k * 0.02 <= seconds + 1e-9; ++k) {
    WorldRecordEntry e;
    e.time = k * 0.02;
    e.x = 100.0;
    e.y = 100.0;
    at(e.time, e);
    entries.push_back(e);
  }
  return entries;
}

const std::vector<WorldRobotStart> kStarts = {{{100.0, 100.0}, 0.0}, {{900.0, 900.0}, 0.0}};

struct GoalCase {
  const char* what;
  std::string goal;
  std::function<void(double, WorldRecordEntry&)> at;
  double seconds;
  bool met;
  const char* detail;  // what the verdict says when it is not met
};

TEST(ChallengeTest, EachGoalOnRecordedRuns) {
  auto drive_east = [](double t, WorldRecordEntry& e) { e.x = 100.0 + 100.0 * t; };
  const GoalCase cases[] = {
      {"reach: gets there", "kind = \"reach\"\nregion = \"corner\"", drive_east, 8.0, true, ""},
      {"reach: stops short", "kind = \"reach\"\nregion = \"corner\"", drive_east, 6.0, false,
       "came no nearer than 200 mm to its middle"},
      {"reach: too late", "kind = \"reach\"\nregion = \"corner\"", drive_east, 15.0, true, ""},
      {"reach a circle", "kind = \"reach\"\nregion = \"pool\"",
       [](double t, WorldRecordEntry& e) { e.x = e.y = 100.0 + 50.0 * t; }, 8.0, true, ""},
      {"on line: enough", "kind = \"on_line\"\nshare = 0.5",
       [](double t, WorldRecordEntry& e) { e.sensors.left_floor = t < 6.0 ? 40 : 100; }, 10.0, true,
       ""},
      {"on line: one sensor is enough", "kind = \"on_line\"\nshare = 0.9",
       [](double, WorldRecordEntry& e) { e.sensors.right_floor = 79; }, 10.0, true, ""},
      {"on line: too little", "kind = \"on_line\"\nshare = 0.5",
       [](double t, WorldRecordEntry& e) { e.sensors.left_floor = t < 3.0 ? 40 : 95; }, 10.0, false,
       "on the line 30% of the time"},
      {"on line: centred, each sensor over an edge", "kind = \"on_line\"\nshare = 0.9",
       [](double, WorldRecordEntry& e) { e.sensors.left_floor = e.sensors.right_floor = 82; }, 10.0,
       true, ""},
      {"end near start: back home", "kind = \"end_near_start\"\ndistance = 30",
       [](double t, WorldRecordEntry& e) { e.x = 100.0 + (t < 5.0 ? 50.0 * t : 500.0 - 50.0 * t); },
       10.0, true, ""},
      {"end near start: away", "kind = \"end_near_start\"", drive_east, 3.0, false,
       "ended 300 mm from the start"},
      {"turns: left then right", "kind = \"turns\"\nturns = 2",
       [](double t, WorldRecordEntry& e) {
         e.heading = t < 2.0 ? 45.0 * t : (t < 4.0 ? 90.0 : 90.0 - 45.0 * (t - 4.0));
       },
       6.0, true, ""},
      {"turns: spinning across -180", "kind = \"turns\"\nturns = 3",
       [](double t, WorldRecordEntry& e) {
         double h = 60.0 * t;
         while (h > 180.0) h -= 360.0;
         e.heading = h;
       },
       5.0, true, ""},
      {"turns: a wobble is no turn", "kind = \"turns\"\nturns = 1",
       [](double t, WorldRecordEntry& e) { e.heading = t < 1.0 ? 30.0 : -30.0; }, 3.0, false,
       "turned 0 times"},
      {"no bump: clean", "kind = \"no_bump\"", drive_east, 5.0, true, ""},
      {"no bump: one", "kind = \"no_bump\"",
       [](double t, WorldRecordEntry& e) { e.bumps = t > 2.0 ? 1 : 0; }, 5.0, false,
       "bumped 1 time"},
      {"no bump: after the limit", "kind = \"no_bump\"",
       [](double t, WorldRecordEntry& e) { e.bumps = t > 11.0 ? 1 : 0; }, 12.0, true, ""},
      {"colour: right LED", "kind = \"show_colour\"\ncolour = \"yellow\"",
       [](double t, WorldRecordEntry& e) { e.right_led = t > 1.0 ? 6 : 0; }, 2.0, true, ""},
      {"colour: another", "kind = \"show_colour\"\ncolour = \"yellow\"",
       [](double, WorldRecordEntry& e) { e.left_led = 4; }, 2.0, false, "never showed yellow"},
      {"note: that one", "kind = \"play_note\"\nnote = 49",
       [](double t, WorldRecordEntry& e) { e.note = t > 1.0 ? 49 : 40; }, 2.0, true, ""},
      {"note: any", "kind = \"play_note\"",
       [](double t, WorldRecordEntry& e) { e.note = t > 1.0 ? 3 : 0; }, 2.0, true, ""},
      {"note: buzzer is none", "kind = \"play_note\"",
       [](double, WorldRecordEntry& e) { e.buzzer = 440.0; }, 2.0, false, "played no note"},
      {"sound: a beep", "kind = \"sound\"",
       [](double t, WorldRecordEntry& e) { e.buzzer = t > 1.0 && t < 1.2 ? 440.0 : 0.0; }, 2.0,
       true, ""},
      {"sound: a note", "kind = \"sound\"",
       [](double t, WorldRecordEntry& e) { e.note = t > 1.5 ? 49 : 0; }, 2.0, true, ""},
      {"sound: silence", "kind = \"sound\"", drive_east, 5.0, false, "made no sound"},
      {"sound: only after the limit", "kind = \"sound\"",
       [](double t, WorldRecordEntry& e) { e.buzzer = t > 11.0 ? 440.0 : 0.0; }, 12.0, false,
       "made no sound"},
      {"all: one missing", "kind = \"all\"\ngoals = [{kind = \"no_bump\"}, {kind = \"play_note\"}]",
       [](double, WorldRecordEntry&) {}, 1.0, false, "play a note: played no note"},
      {"any: one is enough",
       "kind = \"any\"\ngoals = [{kind = \"play_note\"}, {kind = \"no_bump\"}]",
       [](double, WorldRecordEntry&) {}, 1.0, true, ""},
      {"another robot's goal", "kind = \"no_bump\"\nrobot = 1", [](double, WorldRecordEntry&) {},
       1.0, false, "the robot did nothing in time"},
  };
  for (const GoalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Challenge challenge = read("[[goals]]\n" + c.goal + "\nscore = 3\n");
    ASSERT_EQ(challenge.goal.goals.size(), 1u);
    const ChallengeVerdict verdict = challenge_judge(challenge, kStarts, run(c.seconds, c.at));
    ASSERT_EQ(verdict.goals.size(), 1u);
    EXPECT_EQ(verdict.goals[0].met, c.met) << verdict.goals[0].detail;
    EXPECT_EQ(verdict.passed, c.met);
    EXPECT_EQ(verdict.score, c.met ? 3.0 : 0.0);
    EXPECT_EQ(verdict.worth, 3.0);
    if (!c.met) {
      EXPECT_NE(verdict.goals[0].detail.find(c.detail), std::string::npos)
          << verdict.goals[0].detail;
    }
  }
}

TEST(ChallengeTest, PassingTakesAllOrAnyAndScoresAddUp) {
  const std::string goals =
      "[[goals]]\nkind = \"no_bump\"\nscore = 2\n[[goals]]\nkind = \"play_note\"\nscore = 5\n";
  const auto quiet = run(1.0, [](double, WorldRecordEntry&) {});
  const ChallengeVerdict all = challenge_judge(read(goals, "all"), kStarts, quiet);
  EXPECT_FALSE(all.passed);
  EXPECT_EQ(all.score, 2.0);
  EXPECT_EQ(all.worth, 7.0);
  const ChallengeVerdict any = challenge_judge(read(goals, "any"), kStarts, quiet);
  EXPECT_TRUE(any.passed);
  EXPECT_EQ(any.score, 2.0);
}

TEST(ChallengeTest, TheVerdictSaysWhatWasMissed) {
  const Challenge challenge =
      read("[[goals]]\nkind = \"no_bump\"\n[[goals]]\nkind = \"play_note\"\nnote = 49\n");
  const ChallengeVerdict verdict =
      challenge_judge(challenge, kStarts, run(1.0, [](double, WorldRecordEntry&) {}));
  EXPECT_EQ(challenge_verdict_text(challenge, verdict),
            "challenge judged: failed: robot 0: play note 49 (score 1 of 2)\n"
            "  met:     robot 0: no bump (1 of 1)\n"
            "  not met: robot 0: play note 49 (0 of 1): never played it\n");
  const ChallengeVerdict passed = challenge_judge(
      challenge, kStarts, run(1.0, [](double, WorldRecordEntry& e) { e.note = 49; }));
  EXPECT_EQ(challenge_verdict_text(challenge, passed).substr(0, 44),
            "challenge judged: passed (score 2 of 2)\n  me");
}

TEST(ChallengeTest, TheSameRecordGivesTheSameVerdict) {
  const Challenge challenge = read("[[goals]]\nkind = \"reach\"\nregion = \"corner\"\n");
  const auto entries = run(8.0, [](double t, WorldRecordEntry& e) { e.x = 100.0 + 100.0 * t; });
  const std::string first =
      challenge_verdict_text(challenge, challenge_judge(challenge, kStarts, entries));
  EXPECT_EQ(challenge_verdict_text(challenge, challenge_judge(challenge, kStarts, entries)), first);
}

TEST(ChallengeTest, MistakesInTheTaskAreOneLineWithTheirPlace) {
  struct Case {
    const char* what;
    std::string tail;
    int line;
    const char* message;
  };
  const int base = static_cast<int>(std::count(kWorld.begin(), kWorld.end(), '\n'));
  const Case cases[] = {
      {"no goals", "", 1, "needs [[goals]]"},
      {"unknown kind", "[[goals]]\nkind = \"dance\"\n", base + 2, "kind \"dance\" is none of"},
      {"no kind", "[[goals]]\nscore = 1\n", base + 1, "goals[0] needs kind"},
      {"unknown region", "[[goals]]\nkind = \"reach\"\nregion = \"moon\"\n", base + 3,
       "no region \"moon\""},
      {"share above one", "[[goals]]\nkind = \"on_line\"\nshare = 1.5\n", base + 3,
       "goals[0].share must be from 0 to 1"},
      {"unknown colour", "[[goals]]\nkind = \"show_colour\"\ncolour = \"pink\"\n", base + 3,
       "colour must be one of"},
      {"key of another kind", "[[goals]]\nkind = \"no_bump\"\nshare = 1\n", base + 3,
       "unknown key \"goals[0].share\" for a no_bump goal"},
      {"robot out of range", "[[goals]]\nkind = \"no_bump\"\nrobot = 2\n", base + 3,
       "goals[0].robot must be from 0 to 1"},
      {"empty any", "[[goals]]\nkind = \"any\"\ngoals = []\n", base + 3,
       "must be a list of 1 to 100 goals"},
      {"nested mistake", "[[goals]]\nkind = \"all\"\ngoals = [{kind = \"turns\"}]\n", base + 3,
       "goals[0].goals[0] needs turns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Challenge challenge;
    std::string error;
    ASSERT_EQ(challenge_parse(kWorld + c.tail, "task.toml", challenge, error), 0);
    const std::string place = "task.toml:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.rfind(place, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  Challenge challenge;
  std::string error;
  EXPECT_EQ(challenge_parse("pass = \"most\"\n" + kWorld + "[[goals]]\nkind = \"no_bump\"\n",
                            "task.toml", challenge, error),
            0);
  EXPECT_EQ(error, "task.toml:1: pass must be \"all\" or \"any\"");
  const std::string no_limits =
      kWorld.substr(0, kWorld.find("[limits]")) + "[[goals]]\nkind = \"no_bump\"\n";
  EXPECT_EQ(challenge_parse(no_limits, "task.toml", challenge, error), 0);
  EXPECT_NE(error.find("needs [limits]"), std::string::npos) << error;
}

TEST(ChallengeTest, AChallengeOnABuiltInWorldKeepsItsLayoutAndAddsRegions) {
  const std::string text =
      "format = 1\nworld = \"board\"\nname = \"tour\"\n[limits]\ntime = 5\n"
      "[[regions]]\nname = \"end\"\nlow = [200, 200]\nhigh = [300, 300]\n"
      "[[goals]]\nkind = \"reach\"\nregion = \"end\"\n";
  Challenge challenge;
  std::string error;
  ASSERT_EQ(challenge_parse(text, "tour.toml", challenge, error), 1) << error;
  EXPECT_EQ(challenge.name, "tour");
  WorldSetup setup;
  ASSERT_EQ(world_file_setup(challenge.world, 1, setup, error), 1) << error;
  EXPECT_TRUE(setup.board.has_lines());
  EXPECT_EQ(setup.robots[0].position.x, 100.0);
  ASSERT_EQ(setup.regions.size(), 1u);
  EXPECT_EQ(setup.regions[0].name, "end");

  Challenge nameless;
  ASSERT_EQ(challenge_parse("format = 1\nworld = \"board\"\n[limits]\ntime = 5\n[[goals]]\n"
                            "kind = \"no_bump\"\n",
                            "t.toml", nameless, error),
            1)
      << error;
  EXPECT_EQ(nameless.name, "") << "not called after the world it is built on";

  const std::string moved = "format = 1\nworld = \"board\"\n[lanes]\nwidth = 1\n";
  EXPECT_EQ(challenge_parse(moved + "[limits]\ntime = 5\n", "x.toml", challenge, error), 0);
  EXPECT_EQ(error, "x.toml:3: lanes comes from the world \"board\"; leave it out");
}

}  // namespace
}  // namespace vantle::test

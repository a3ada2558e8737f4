// World files: the built-in worlds laid out exactly as before they were files, good files read
// into the world they describe, and every kind of mistake reported on its line.
#include "sim/world/world_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "sim/world/world.hpp"
#include "sim/world/world_catalog.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

// The built-in worlds' layout as it was written in code before the worlds became files.
WorldSetup reference_layout(const std::string& name, int robots) {
  // The layout is worked out here by arithmetic alone, without the world files, so the test below
  // compares two independent sources. Changing a built-in world on purpose means changing these
  // numbers as well.
  constexpr double kCell = 100.0;
  constexpr double kMargin = 50.0;
  constexpr int kPerBlock = 5;
  constexpr int kColumns = 4;
  const bool lines = name != "open";
  // Rounds up, so a started block counts as a whole one: 5 robots need (5 + 4) / 5 = 1 block, 6
  // robots need (6 + 4) / 5 = 2.
  const int blocks = (robots + kPerBlock - 1) / kPerBlock;
  // Two rows for each robot in a block, capped once a block is full: 3 robots give 6 rows, 5 or
  // more give 10.
  const int rows = 2 * std::min(robots, kPerBlock);
  WorldSetup setup;
  setup.name = name;
  setup.board.origin = {kMargin, kMargin};
  setup.board.cell = kCell;
  setup.board.line_width = 16.0;
  // "open" gets no cells, but its origin, cell size and outer walls are still set as if it had
  // them, and the test compares those too.
  setup.board.columns = lines ? kColumns * blocks : 0;
  setup.board.rows = lines ? rows : 0;
  // The size comes from the blocks and rows, not from board.columns, which is 0 in "open". One
  // robot gives 100 + 400 = 500 by 100 + 200 = 300; six give 900 by 1100. It must be set before
  // the box of walls is added from it.
  setup.high = {2.0 * kMargin + kColumns * blocks * kCell, 2.0 * kMargin + rows * kCell};
  setup.walls.add_box(setup.low, setup.high);
  for (int k = 0; k < robots; ++k) {
    const int block = k / kPerBlock;
    const int line = 1 + 2 * (k % kPerBlock);
    setup.robots.push_back(
        {{kMargin + kCell / 2.0 + block * kColumns * kCell, kMargin + line * kCell}, 0.0});
  }
  if (name == "board") setup.hands.emplace_back(0, WorldHandSchedule{});
  if (name == "hands") {
    for (int k = 0; k < robots; ++k) {
      WorldHandSchedule schedule;
      // Each hand starts 0.4 s after the one before it, so robot 3's is delayed by 1.2 s. The
      // other times stay at the schedule's defaults.
      schedule.delay = 0.4 * k;
      setup.hands.emplace_back(k, schedule);
    }
  }
  return setup;
}

// Compares the doubles exactly, without a tolerance. A delay reached by a different sum that
// rounds differently would fail, even if the difference could not be seen in the simulation.
void expect_same_schedule(const WorldHandSchedule& a, const WorldHandSchedule& b) {
  EXPECT_EQ(a.period, b.period);
  EXPECT_EQ(a.delay, b.delay);
  EXPECT_EQ(a.absent, b.absent);
  EXPECT_EQ(a.approach, b.approach);
  EXPECT_EQ(a.hold, b.hold);
  EXPECT_EQ(a.withdraw, b.withdraw);
  EXPECT_EQ(a.far, b.far);
  EXPECT_EQ(a.near, b.near);
  EXPECT_EQ(a.width, b.width);
}

// Compares what the catalog loads with reference_layout, field by field, for every count up to
// kWorldMaxRobots. The sizes of walls, robots and hands are asserted first because the loops index
// the loaded lists by the reference's counts.
TEST(WorldFileTest, BuiltInWorldsAreLaidOutAsBeforeForEveryRobotCount) {
  for (const std::string name : {"board", "hands", "open"}) {
    for (int robots = 1; robots <= kWorldMaxRobots; ++robots) {
      SCOPED_TRACE(name + " with " + std::to_string(robots));
      WorldSetup got;
      ASSERT_EQ(world_catalog_setup(name, robots, got), 1);
      const WorldSetup want = reference_layout(name, robots);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.board.has_lines(), want.board.has_lines());
      EXPECT_EQ(got.board.origin.x, want.board.origin.x);
      EXPECT_EQ(got.board.origin.y, want.board.origin.y);
      EXPECT_EQ(got.board.cell, want.board.cell);
      EXPECT_EQ(got.board.columns, want.board.columns);
      EXPECT_EQ(got.board.rows, want.board.rows);
      // The reference sets a line width even for "open", where no line is drawn, so the width is
      // compared only where it has an effect.
      if (want.board.has_lines()) {
        EXPECT_EQ(got.board.line_width, want.board.line_width);
      }
      EXPECT_EQ(got.low.x, want.low.x);
      EXPECT_EQ(got.low.y, want.low.y);
      EXPECT_EQ(got.high.x, want.high.x);
      EXPECT_EQ(got.high.y, want.high.y);
      ASSERT_EQ(got.walls.segments().size(), want.walls.segments().size());
      // Segments are compared in order and end by end, so the same box traced from another corner
      // or in the other direction counts as a difference.
      for (std::size_t k = 0; k < want.walls.segments().size(); ++k) {
        EXPECT_EQ(got.walls.segments()[k].a.x, want.walls.segments()[k].a.x);
        EXPECT_EQ(got.walls.segments()[k].a.y, want.walls.segments()[k].a.y);
        EXPECT_EQ(got.walls.segments()[k].b.x, want.walls.segments()[k].b.x);
        EXPECT_EQ(got.walls.segments()[k].b.y, want.walls.segments()[k].b.y);
      }
      ASSERT_EQ(got.robots.size(), want.robots.size());
      for (std::size_t k = 0; k < want.robots.size(); ++k) {
        EXPECT_EQ(got.robots[k].position.x, want.robots[k].position.x) << "robot " << k;
        EXPECT_EQ(got.robots[k].position.y, want.robots[k].position.y) << "robot " << k;
        EXPECT_EQ(got.robots[k].heading, want.robots[k].heading) << "robot " << k;
      }
      ASSERT_EQ(got.hands.size(), want.hands.size());
      for (std::size_t k = 0; k < want.hands.size(); ++k) {
        EXPECT_EQ(got.hands[k].robot(), want.hands[k].robot());
        expect_same_schedule(got.hands[k].schedule(), want.hands[k].schedule());
      }
      // reference_layout never sets the light, the temperature or the input periods, so these
      // checks hold the built-in worlds to the defaults of WorldSetup.
      EXPECT_EQ(got.light, want.light);
      EXPECT_EQ(got.temperature, want.temperature);
      EXPECT_EQ(got.inputs.potentiometer_period, want.inputs.potentiometer_period);
      EXPECT_EQ(got.inputs.button_period, want.inputs.button_period);
      EXPECT_TRUE(got.regions.empty());
    }
  }
}

// A fixed arena with one of everything a file can hold.
constexpr const char* kGarden = R"(format = 1
name = "garden"
description = "a walled garden with a pond"

[arena]
width = 1200
height = 800

[board]
origin = [100, 100]
cell = 200
columns = 5
rows = 3
line_width = 20

[room]
light = 900
temperature = 18

[inputs]
potentiometer_period = 3
button_period = 1.5

[[robots]]
x = 100
y = 100

[[robots]]
x = 1100
y = 700
heading = 180

[[walls]]
from = [600, 0]
to = [600, 300]

[[obstacles]]
low = [800, 300]
high = [900, 400]

[[obstacles]]
points = [[300, 500], [400, 500], [350, 600]]

[[hands]]
robot = 1
period = 6
far = 120

[[hands]]
robot = "each"
stagger = 0.5
delay = 1

[[regions]]
name = "pond"
centre = [600, 600]
radius = 80

[[regions]]
name = "shed"
low = [1000, 0]
high = [1200, 200]
)";

// Takes the garden through both stages: world_file_parse turns text into a WorldFile, then
// world_file_setup lays that out for a number of robots. Each returns 1 on success, and the error
// text is printed if one does not.
TEST(WorldFileTest, AFixedArenaHoldsWhatItsFileSays) {
  WorldFile file;
  std::string error;
  ASSERT_EQ(world_file_parse(kGarden, "garden.toml", file, error), 1) << error;
  WorldSetup setup;
  ASSERT_EQ(world_file_setup(file, 2, setup, error), 1) << error;
  EXPECT_EQ(setup.name, "garden");
  EXPECT_EQ(file.description, "a walled garden with a pond");
  EXPECT_EQ(setup.high.x, 1200.0);
  EXPECT_EQ(setup.high.y, 800.0);
  EXPECT_EQ(setup.board.origin.x, 100.0);
  EXPECT_EQ(setup.board.columns, 5);
  EXPECT_EQ(setup.board.rows, 3);
  EXPECT_EQ(setup.board.line_width, 20.0);
  // With origin 100 and cell 200 the vertical lines stand at x = 100, 300, 500 and so on. The
  // height 150 lies between the horizontal lines at 100 and 300 and outside their 20 width, so the
  // point can be black only because of the vertical line.
  EXPECT_TRUE(setup.board.is_black({300.0, 150.0})) << "on the second vertical line";
  // (200, 200) is 100 away from the nearest line in both directions.
  EXPECT_FALSE(setup.board.is_black({200.0, 200.0})) << "in the middle of a cell";
  EXPECT_EQ(setup.light, 900);
  EXPECT_EQ(setup.temperature, 18);
  EXPECT_EQ(setup.inputs.potentiometer_period, 3.0);
  EXPECT_EQ(setup.inputs.button_period, 1.5);
  ASSERT_EQ(setup.robots.size(), 2u);
  // The file gives headings in degrees and the setup holds radians, so 180 becomes pi.
  EXPECT_NEAR(setup.robots[1].heading, std::numbers::pi, 1e-12);
  // Four arena walls, a loose wall, a box of four and a triangle of three.
  EXPECT_EQ(setup.walls.segments().size(), 4u + 1u + 4u + 3u);
  // The ray goes up from y = 200 and meets the box's low edge at y = 300, a distance of 100.
  EXPECT_NEAR(setup.walls.ray_distance({850.0, 200.0}, {0.0, 1.0}, 1000.0), 100.0, 1e-9)
      << "the box's south side";
  // From y = 400 up to the edge between the first two points at y = 500 is again 100.
  EXPECT_NEAR(setup.walls.ray_distance({350.0, 400.0}, {0.0, 1.0}, 1000.0), 100.0, 1e-9)
      << "the triangle's base";
  // Hands follow the order of the file, and an "each" table expands in place: index 0 is robot 1's
  // own, index 1 is robot 0's and index 2 is robot 1's second.
  ASSERT_EQ(setup.hands.size(), 3u) << "robot 1's, then one for each robot";
  EXPECT_EQ(setup.hands[0].robot(), 1);
  EXPECT_EQ(setup.hands[0].schedule().period, 6.0);
  EXPECT_EQ(setup.hands[0].schedule().far, 120.0);
  EXPECT_EQ(setup.hands[2].robot(), 1);
  // Delay plus stagger times the robot's number: 1 + 0.5 * 1 = 1.5.
  EXPECT_EQ(setup.hands[2].schedule().delay, 1.5);
  ASSERT_EQ(setup.regions.size(), 2u);
  // The point is 50 and 20 off the pond's centre, about 54 away and inside the radius of 80. The
  // next one is 100 off both ways, about 141 away.
  EXPECT_TRUE(setup.regions[0].contains({650.0, 620.0}));
  EXPECT_FALSE(setup.regions[0].contains({700.0, 700.0}));
  EXPECT_TRUE(setup.regions[1].contains({1100.0, 100.0}));
  EXPECT_FALSE(setup.regions[1].contains({990.0, 100.0}));
  // The setup is moved from here, so every check that reads it has to stand above this line.
  World world(std::move(setup));
  EXPECT_EQ(world.robot_count(), 2);
}

// A hand that names a robot beyond the requested count is dropped without an error, so one file
// serves several counts. The "each" table expands to the robots that are present, here robot 0
// alone.
TEST(WorldFileTest, FewerRobotsLeaveOutTheOthersHands) {
  WorldFile file;
  std::string error;
  ASSERT_EQ(world_file_parse(kGarden, "garden.toml", file, error), 1) << error;
  WorldSetup setup;
  ASSERT_EQ(world_file_setup(file, 1, setup, error), 1) << error;
  ASSERT_EQ(setup.robots.size(), 1u);
  ASSERT_EQ(setup.hands.size(), 1u) << "robot 1 is not there; robot 0 gets its own";
  EXPECT_EQ(setup.hands[0].robot(), 0);
}

// These mistakes show only when a robot count is asked for, after the file has parsed. The message
// therefore starts with the name passed as the last argument and carries no line number.
TEST(WorldFileTest, LayoutErrorsNameTheFile) {
  WorldFile file;
  std::string error;
  ASSERT_EQ(world_file_parse(kGarden, "garden.toml", file, error), 1) << error;
  WorldSetup setup;
  EXPECT_EQ(world_file_setup(file, 3, setup, error, "garden.toml"), 0);
  EXPECT_EQ(error, "garden.toml: the world has starts for 2 robots, not 3");

  // Lanes do not run out of listed starts the way [[robots]] does, so the limit on hands is what
  // gets reached. Two "each" tables give two hands per robot: 8 robots make 16, which fits, and 9
  // make 18.
  const std::string many = std::string(
                               "format = 1\n[lanes]\nwidth = 100\nheight = 100\n"
                               "start = {x = 50, y = 50}\n") +
                           "[[hands]]\nrobot = \"each\"\n[[hands]]\nrobot = \"each\"\n";
  // Parses into the WorldFile that still holds the garden. Hands left over from it would push 8
  // robots past the limit, so the success below also shows that parsing replaces the old contents.
  ASSERT_EQ(world_file_parse(many, "many.toml", file, error), 1) << error;
  EXPECT_EQ(world_file_setup(file, 8, setup, error, "many.toml"), 1) << "16 hands fit";
  EXPECT_EQ(world_file_setup(file, 9, setup, error, "many.toml"), 0);
  EXPECT_EQ(error, "many.toml: more than 16 hands for 9 robots");
}

// One faulty file and what the parser must say about it; `what` only labels the case in a failure.
struct BadCase {
  const char* what;
  // A std::string because many cases are joined from kHead, kStart and a few lines of their own.
  std::string text;
  int line;
  const char* message;
};

// Not a complete world by itself: without a robot it is the "no robots" case. Adding or removing a
// line here shifts the expected line of every case built on it.
const std::string kHead = "format = 1\n[arena]\nwidth = 500\nheight = 400\n";  // lines 1-4
// Completes kHead with a start inside its 500 by 400 arena, so a case built on both fails only for
// what it adds.
const std::string kStart = "[[robots]]\nx = 100\ny = 100\n";                   // lines 5-7

TEST(WorldFileTest, EachKindOfMistakeIsOneLineWithItsPlace) {
  const BadCase cases[] = {
      {"no TOML", "format = 1\n[arena\n", 2, "expected ']'"},
      {"not a world", "name = \"x\"\n", 1, "no \"format = 1\" line"},
      {"newer format", "format = 2\n", 1, "format 2 is not one this quibbit-sim reads (1)"},
      {"format as text", "format = \"1\"\n", 1, "format must be a whole number"},
      {"no arena", "format = 1\n", 1, "needs [arena] or [lanes]"},
      {"both layouts", kHead + "[lanes]\nwidth = 100\nheight = 100\nstart = {x = 1, y = 1}\n", 5,
       "either arena or lanes"},
      {"typo at the top", "format = 1\nrobts = 2\n[arena]\nwidth = 5\nheight = 4\n", 2,
       "unknown key \"robts\""},
      {"typo in a list", kHead + kStart + "hedding = 2\n", 8, "unknown key \"robots[0].hedding\""},
      {"typo in a table", kHead + "widht = 3\n" + kStart, 5, "unknown key \"arena.widht\""},
      {"text for a number", "format = 1\n[arena]\nwidth = \"wide\"\nheight = 400\n", 3,
       "arena.width must be a number"},
      {"missing size", "format = 1\n[arena]\nwidth = 500\n" + kStart, 2, "arena needs height"},
      {"negative size", "format = 1\n[arena]\nwidth = -5\nheight = 400\n", 3,
       "arena.width must be from 1 to 100000"},
      {"infinite size", "format = 1\n[arena]\nwidth = inf\nheight = 400\n", 3,
       "arena.width must be a finite number"},
      {"no robots", kHead, 2, "needs [[robots]]"},
      {"robot outside", kHead + "[[robots]]\nx = 900\ny = 100\n", 5,
       "robots[0] starts outside the arena"},
      {"robots as a table", kHead + "[robots]\nx = 1\n", 5, "robots must be a list of tables"},
      {"board without columns",
       kHead + kStart +
           "[board]\norigin = [0, 0]\ncell = 100\n"
           "line_width = 10\nrows = 2\n",
       8, "board needs columns"},
      {"line wider than a cell", kHead + kStart + "[board]\ncell = 100\nline_width = 150\n", 10,
       "board.line_width must be from 0.1 to 100"},
      {"fractional columns",
       kHead + kStart +
           "[board]\norigin = [0, 0]\ncell = 100\n"
           "line_width = 10\ncolumns = 2.5\nrows = 2\n",
       12, "board.columns must be a whole number"},
      {"board grid with lanes",
       "format = 1\n[lanes]\nwidth = 400\nheight = 200\nstart = {x = 50, y = 100}\n"
       "[board]\ncell = 100\nline_width = 16\ncolumns = 4\n",
       9, "board.columns comes from the lanes"},
      {"lane not whole cells",
       "format = 1\n[lanes]\nwidth = 450\nheight = 200\nstart = {x = 50, y = 100}\n"
       "[board]\ncell = 100\nline_width = 16\n",
       6, "whole cells"},
      {"start outside its lane",
       "format = 1\n[lanes]\nwidth = 400\nheight = 200\nstart = {x = 50, y = 300}\n", 5,
       "lanes.start must lie inside the lane"},
      {"robots with lanes",
       "format = 1\n[lanes]\nwidth = 400\nheight = 200\nstart = {x = 50, y = 100}\n" + kStart, 6,
       "leave out [[robots]]"},
      {"point with one number", kHead + kStart + "[[walls]]\nfrom = [1]\nto = [2, 2]\n", 9,
       "walls[0].from must be a point [x, y]"},
      {"wall without its end", kHead + kStart + "[[walls]]\nfrom = [1, 1]\n", 8,
       "walls[0] needs to"},
      {"box upside down", kHead + kStart + "[[obstacles]]\nlow = [5, 5]\nhigh = [1, 1]\n", 10,
       "obstacles[0].high must lie above and right of low"},
      {"polygon of two", kHead + kStart + "[[obstacles]]\npoints = [[0, 0], [1, 1]]\n", 9,
       "list of 3 to 64 points"},
      {"hand for nobody", kHead + kStart + "[[hands]]\nrobot = \"all\"\n", 9,
       "hands[0].robot must be a robot's number or \"each\""},
      {"hand without robot", kHead + kStart + "[[hands]]\nperiod = 5\n", 8, "hands[0] needs robot"},
      {"stagger for one", kHead + kStart + "[[hands]]\nrobot = 0\nstagger = 1\n", 10,
       "stagger needs robot = \"each\""},
      {"hand too slow", kHead + kStart + "[[hands]]\nrobot = 0\nperiod = 2\n", 8,
       "take longer than period"},
      {"region without name", kHead + kStart + "[[regions]]\nlow = [0, 0]\nhigh = [1, 1]\n", 8,
       "regions[0] needs a name"},
      {"two regions of a name",
       kHead + kStart + "[[regions]]\nname = \"a\"\ncentre = [1, 1]\nradius = 1\n" +
           "[[regions]]\nname = \"a\"\ncentre = [1, 1]\nradius = 1\n",
       13, "a second region named \"a\""},
      {"region of both shapes",
       kHead + kStart + "[[regions]]\nname = \"a\"\ncentre = [1, 1]\nradius = 1\nlow = [0, 0]\n", 8,
       "either centre and radius or low and high"},
      {"light too bright", kHead + kStart + "[room]\nlight = 70000\n", 9,
       "room.light must be from 0 to 65535"},
      {"accented letter outside quotes", "format = 1\nname = caf\u00e9\n", 2, ""},
      {"greek letter in a number", kHead + kStart + "[room]\nlight = 3\u03e0\n", 9, ""},
      {"private-use character", "format = 1\n# \ue123\n", 2, "private-use character"},
      {"far away point", kHead + kStart + "[[walls]]\nfrom = [1e9, 0]\nto = [0, 0]\n", 9,
       "beyond a kilometre"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    WorldFile file;
    std::string error;
    ASSERT_EQ(world_file_parse(c.text, "room/w.toml", file, error), 0);
    // The path appears exactly as it was passed in, folder included, followed by the line, for
    // example "room/w.toml:8: ".
    const std::string place = "room/w.toml:" + std::to_string(c.line) + ": ";
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the error begins with the place.
    EXPECT_EQ(error.rfind(place, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(WorldFileTest, LettersOfAnyLanguageComeBackAsWritten) {
  // Accented Latin, Greek, Cyrillic and fullwidth forms: among them the ranges the parser
  // needs kept away from it.
  const std::string name =
      "K\u00fcche \u00e9t\u00e9 \u03b1\u03b2 \u041a\u0443\u0445 \u3001 \ufb30\uff21";
  // substr(11) cuts the 11 characters of "format = 1" and its newline from kHead, because this
  // text opens with its own. The name and description have to come before [arena]: in TOML a key
  // after a table header belongs to that table.
  const std::string text = "format = 1\n# f\u00fcr \u0434\u0435\u0442\u0435\u0439\nname = \"" +
                           name + "\"\ndescription = \"\u00bfqu\u00e9?\"\n" + kHead.substr(11) +
                           kStart + "[[regions]]\nname = \"" + name +
                           "\"\ncentre = [1, 1]\nradius = 1\n";
  WorldFile file;
  std::string error;
  ASSERT_EQ(world_file_parse(text, "w.toml", file, error), 1) << error;
  // Compares the strings byte for byte, so a letter that came back in another encoding or with a
  // piece missing would fail.
  EXPECT_EQ(file.name, name);
  EXPECT_EQ(file.description, "\u00bfqu\u00e9?");
  ASSERT_EQ(file.regions.size(), 1u);
  EXPECT_EQ(file.regions[0].name, name);
  // A mistake quotes the file's own characters.
  EXPECT_EQ(
      world_file_parse(text + "[[regions]]\nname = \"" + name + "\"\ncentre = [1, 1]\nradius = 1\n",
                       "w.toml", file, error),
      0);
  // The quoted name has to be in the file's own letters here as well, which covers the path
  // through the error text and not just the values read.
  EXPECT_NE(error.find("a second region named \"" + name + "\""), std::string::npos) << error;
}

// The same text is refused at first and accepted once "goals" is passed as an extra key. A caller
// that adds tables of its own must name them, or they are reported like any other unknown key.
TEST(WorldFileTest, AChallengesOwnKeysAreLeftToIt) {
  const std::string text = kHead + kStart + "[[goals]]\nkind = \"no_bump\"\n";
  WorldFile file;
  std::string error;
  EXPECT_EQ(world_file_parse(text, "c.toml", file, error), 0);
  const std::string_view extra[] = {"goals"};
  EXPECT_EQ(world_file_parse(text, "c.toml", file, error, extra), 1) << error;
}

}  // namespace
}  // namespace vantle::test

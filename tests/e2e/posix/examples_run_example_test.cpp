// run-example's command line: the list of examples, and the answers to a wrong name or none.
#include <sstream>

#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

// Turns the printed list into a map from name to description, then holds it against a fixed table
// of names in both directions, so a dropped example and an unexpected one both fail.
TEST(ExamplesRunExampleTest, ListNamesEveryExampleWithADescription) {
  Program program({"run-example", "--list"});
  // `finish` gives an optional that is empty when the program has not ended in time; an empty
  // optional never equals 0, so a hang fails here too.
  ASSERT_EQ(program.finish(10s), 0) << program.output();
  std::map<std::string, std::string> listed;
  std::istringstream lines(program.output());
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    // Skips the run of blanks between name and description, however wide. A line holding only a
    // name and trailing blanks gives npos and fails.
    const std::size_t text = line.find_first_not_of(' ', space);
    ASSERT_NE(text, std::string::npos) << "no description: " << line;
    // A name printed twice overwrites its earlier entry, so repeats do not show in the size
    // compared below.
    listed[line.substr(0, space)] = line.substr(text);
  }
  // Adding, renaming or removing an example means changing this table as well.
  const char* const names[] = {"example_scan",
                               "example_simple_movement",
                               "example_basic_movement",
                               "example_acceleration",
                               "example_led",
                               "example_siren",
                               "example_melody",
                               "example_sensor",
                               "example_staggering_walk",
                               "example_theremin_sound",
                               "example_simple_hand_follower",
                               "example_builtin_line_tracer",
                               "example_builtin_line_tracer_intersection",
                               "example_hand_detector",
                               "example_move_on_board",
                               "example_extension_button",
                               "example_extension_led_blink",
                               "example_extension_potentiometer",
                               "example_extension_smooth_led",
                               "example_extension_servo",
                               "example_dual_theremin_sound",
                               "example_multiple_basic_movement",
                               "example_multiple_hand_follower",
                               "example_advanced_sensor",
                               "example_advanced_theremin_sound",
                               "example_advanced_simple_hand_follower",
                               "example_advanced_hand_detector",
                               "example_advanced_extension_button",
                               "example_advanced_extension_potentiometer",
                               "example_advanced_dual_theremin_sound",
                               "example_advanced_multiple_hand_follower",
                               "example_keyboard_controller",
                               "example_keyboard_piano"};
  for (const char* name : names) EXPECT_EQ(listed.count(name), 1u) << name;
  // With every expected name found above, equal sizes leave no room for a name outside the table.
  EXPECT_EQ(listed.size(), std::size(names)) << program.output();
}

TEST(ExamplesRunExampleTest, ListSaysWhichExamplesNeedSeveralRobots) {
  Program program({"run-example", "--list"});
  ASSERT_EQ(program.finish(10s), 0) << program.output();
  // Robots needed by each example that takes more than one. These names are also in the table of
  // the test above, which is what notices if one is not listed at all.
  const std::map<std::string, int> several = {{"example_dual_theremin_sound", 2},
                                              {"example_multiple_basic_movement", 4},
                                              {"example_multiple_hand_follower", 4},
                                              {"example_advanced_dual_theremin_sound", 2},
                                              {"example_advanced_multiple_hand_follower", 4}};
  std::istringstream lines(program.output());
  for (std::string line; std::getline(lines, line);) {
    // For a line without a blank, find gives npos and substr keeps the whole line as the name.
    const std::string name = line.substr(0, line.find(' '));
    SCOPED_TRACE(name);
    const auto found = several.find(name);
    if (found == several.end()) {
      // The whole line is searched, so the description of a single-robot example must not contain
      // the word "robots" either.
      EXPECT_EQ(line.find("robots"), std::string::npos) << line;
      EXPECT_EQ(line.find("--robots"), std::string::npos) << line;
    } else {
      const std::string n = std::to_string(found->second);
      // The count appears twice and both must agree: for 4 the line must hold "[needs 4 robots:
      // quibbit-sim --robots 4]".
      EXPECT_NE(line.find("[needs " + n + " robots: quibbit-sim --robots " + n + "]"),
                std::string::npos)
          << line;
    }
  }
}

// No bridge is started here: each command line has to be turned down with status 2 before any
// robot is created.
TEST(ExamplesRunExampleTest, UnknownNameOrNoNameIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // "Siren" shows that case matters in names, and the last case that a surplus argument brings the
  // usage line instead of a run.
  const Case cases[] = {
      {{"run-example", "example_nothing"}, "no example named \"example_nothing\""},
      {{"run-example", "Siren"}, "no example named \"Siren\""},
      {{"run-example"}, "usage: run-example NAME"},
      {{"run-example", "siren", "extra"}, "usage: run-example NAME"},
  };
  for (const Case& c : cases) {
    // The case without a name has only one argument, so reading index 1 there would run past the
    // end of the vector.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    Program program(c.args);
    // EXPECT rather than ASSERT, so one failing case does not keep the remaining ones from
    // running.
    EXPECT_EQ(program.finish(10s), 2);
    EXPECT_NE(program.output().find(c.says), std::string::npos) << program.output();
    EXPECT_EQ(program.output().find("Quibbit["), std::string::npos) << "no robot was created";
  }
}

}  // namespace
}  // namespace vantle::test

// quibbit-sim as users run it: its command line, the ports it announces and withdraws, a robot
// driven over its pseudo-terminal, the picture it draws, and how it runs a program, passes
// signals on and exits with the program's status.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/posix/bridge_test_port.hpp"
#include "sim/program/sim_program_options.hpp"
#include "sim/render/sim_program_status.hpp"
#include "sim/world/world_catalog.hpp"
#include "support/poll.hpp"
#include "support/posix/child_process.hpp"
#include "support/posix/temp_dir.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using namespace sim;
using std::chrono::milliseconds;

// The limit for each wait on a child process below; a simulator that hangs fails its own test
// after ten seconds instead of holding up the whole run.
constexpr milliseconds kDeadline = 10000ms;

std::string sim_path() {
  return program_path("quibbit-sim");
}

// When started with VANTLE_TEST_PRINT_ORDER set, this test program is the program under the
// simulator instead: lines through stdio as a user's printf writes them, and one written
// straight out as the library writes its flushed lines.
const int g_print_order_child = [] {
  // This runs while the program's globals are initialised, before main, so the child never gets as
  // far as the tests. In an ordinary test run the variable is unset, the result is 0 and main goes
  // on as usual.
  if (std::getenv("VANTLE_TEST_PRINT_ORDER") == nullptr) return 0;
  std::printf("own line 1\n");
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "flushed line\n", 13);
  std::printf("own line 2\n");
  // Flushes what stdio still holds and ends the process here; returning instead would let main run
  // the tests inside the child.
  std::exit(0);
}();

// A private announcement directory, removed with what is left in it.
class TempBase {
 public:
  const std::string& path() const { return dir_.path(); }
  // Only names the folder and does not create it.
  std::string ports() const { return path() + "/ports"; }
  // Everything in the ports directory: the links and their lock files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // A folder that does not exist gives an empty list, just like an empty one. A test that needs
    // to tell the two apart has to look at the folder itself, as
    // ExitsWithTheProgramsStatusAndWithdrawsItsPorts does with stat.
    if (DIR* dir = ::opendir(ports().c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(dir);
    }
    return names;
  }
  std::vector<std::string> links() const {
    std::vector<std::string> names;
    for (const std::string& name : entries()) {
      // The length is tested first because size() - 5 would wrap round for a shorter name.
      // "a.lock" has six characters, so the five from position 1 are compared and the name is left
      // out.
      if (name.size() < 5 || name.compare(name.size() - 5, 5, ".lock") != 0) names.push_back(name);
    }
    return names;
  }

 private:
  // The tests declare their TempBase before the simulator that uses it. Locals are destroyed in
  // reverse order, so the folder outlives the process object.
  TempDir dir_{"quibbit-sim-test-"};
};

// Puts the simulator's own path in front, where a child expects its argv[0]; callers pass only the
// options.
std::vector<std::string> sim_command(std::vector<std::string> args) {
  args.insert(args.begin(), sim_path());
  return args;
}

// quibbit-sim started with the given arguments; its standard output (and standard error, if
// asked) is collected.
class SimProcess : public ChildProcess {
 public:
  explicit SimProcess(std::vector<std::string> args, bool with_errors = false)
      : ChildProcess(sim_command(std::move(args)), piped(with_errors)) {}

 private:
  // Static because it is called to build the argument for the base class, before there is an
  // object to call it on. Without with_errors the default output setting stays, and messages on
  // standard error are not in output().
  static ChildOptions piped(bool with_errors) {
    ChildOptions options;
    if (with_errors) options.output = ChildOptions::Output::kPipeWithErrors;
    return options;
  }
};

// A file that cannot be opened reads as an empty string, so the callers' checks on how the content
// begins fail without a separate test for the file.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search goes on one character after the last find, not after its end, so overlapping finds
  // count too: "aa" is in "aaa" twice. The parts looked for below cannot overlap themselves.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(QuibbitSimOptionsTest, ReadsTheCommandLine) {
  SimProgramOptions options;
  std::string error;
  // The parser returns 1 when the run can go ahead and 0 when the line is refused. Both ways of
  // giving a value are tried, "--robots 4" and "--world=hands", and the second "--robots" comes
  // after "--", so it must go to the program and leave the count at 4.
  ASSERT_EQ(sim_program_parse({"--robots", "4", "--world=hands", "--svg", "run.svg", "--log", "--",
                               "prog", "--robots", "x"},
                              options, error),
            1)
      << error;
  EXPECT_EQ(options.robots, 4);
  EXPECT_EQ(options.world, "hands");
  EXPECT_EQ(options.svg, "run.svg");
  EXPECT_EQ(options.output, SimProgramOutput::kLog);
  EXPECT_EQ(options.program, (std::vector<std::string>{"prog", "--robots", "x"}));

  // A world file is read when the run starts, so that its mistakes name their line.
  ASSERT_EQ(sim_program_parse(
                {"--world", "class/yard.toml", "--trace", "run.csv", "--challenge", "tour.toml"},
                options, error),
            0);
  // The line just refused, without its --challenge: the world file and the trace were acceptable,
  // the challenge next to a world was not.
  ASSERT_EQ(sim_program_parse({"--world", "class/yard.toml", "--trace", "run.csv"}, options, error),
            1)
      << error;
  EXPECT_EQ(options.world, "class/yard.toml");
  EXPECT_EQ(options.trace, "run.csv");
  ASSERT_EQ(sim_program_parse({"--challenge=tour.toml"}, options, error), 1) << error;
  EXPECT_EQ(options.challenge, "tour.toml");
  EXPECT_EQ(options.verdict, "");
  ASSERT_EQ(
      sim_program_parse({"--challenge", "tour.toml", "--verdict", "run.json"}, options, error), 1)
      << error;
  EXPECT_EQ(options.verdict, "run.json");

  // The same options object has been through all the parses above, the first with four robots and
  // a program. One robot, the board and no program here show that nothing of them is carried over.
  ASSERT_EQ(sim_program_parse({}, options, error), 1);
  EXPECT_EQ(options.robots, 1);
  EXPECT_EQ(options.world, "board");
  EXPECT_TRUE(options.program.empty());
}

TEST(QuibbitSimOptionsTest, ReadsTheSpeed) {
  struct Case {
    std::vector<std::string> args;
    // The speed in thousandths of real time, a whole number so that it compares exactly: "0.1" is
    // 100 and "2.5" is 2500.
    unsigned speed_milli;
    bool lockstep;
    bool paused;
  };
  // "max" is no number: it turns lockstep on and leaves the speed at 1000. The last --speed wins
  // entirely, so "max" followed by "4" gives 4000 with lockstep off again. --paused is independent
  // of both and may stand on either side.
  const Case cases[] = {{{}, 1000, false, false},
                        {{"--speed", "0.1"}, 100, false, false},
                        {{"--speed=20"}, 20000, false, false},
                        {{"--speed", "2.5", "--paused"}, 2500, false, true},
                        {{"--speed", "max"}, 1000, true, false},
                        {{"--speed", "max", "--speed", "4"}, 4000, false, false},
                        {{"--paused", "--speed=max"}, 1000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    SimProgramOptions options;
    std::string error;
    ASSERT_EQ(sim_program_parse(c.args, options, error), 1) << error;
    EXPECT_EQ(options.speed_milli, c.speed_milli);
    EXPECT_EQ(options.lockstep, c.lockstep);
    EXPECT_EQ(options.paused, c.paused);
  }
}

TEST(QuibbitSimOptionsTest, RefusesBadCommandLines) {
  // Most of these sit just outside a limit or leave a value out: robots go from 1 to 10, so 0 and
  // 11 are tried, and speeds from 0.1 to 20, so 0.09 and 20.5. The rest are options that exclude
  // each other, in both orders for --log and --quiet, and two outputs to one file, where "run.out"
  // and "./run.out" must be seen as the same although their texts differ.
  const std::vector<std::vector<std::string>> bad = {{"--robots", "0"},
                                                     {"--robots", "11"},
                                                     {"--robots", "2x"},
                                                     {"--robots"},
                                                     {"--world", "moon"},
                                                     {"--svg", ""},
                                                     {"--"},
                                                     {"--fast"},
                                                     {"program"},
                                                     {"--quiet=yes"},
                                                     {"--log", "--quiet"},
                                                     {"--quiet", "--log"},
                                                     {"--svg", "run.out", "--wav", "./run.out"},
                                                     {"--trace", ""},
                                                     {"--svg", "run.out", "--trace", "./run.out"},
                                                     {"--challenge", "t.toml", "--world", "open"},
                                                     {"--robots", "2", "--challenge", "t.toml"},
                                                     {"--verdict", "run.json"},
                                                     {"--challenge", "t.toml", "--verdict", ""},
                                                     {"--version=2"},
                                                     {"--speed", "0.09"},
                                                     {"--speed", "20.5"},
                                                     {"--speed", "0"},
                                                     {"--speed", "-1"},
                                                     {"--speed", "fast"},
                                                     {"--speed", "MAX"},
                                                     {"--speed", "2x"},
                                                     {"--speed", "nan"},
                                                     {"--speed", ""},
                                                     {"--speed"},
                                                     {"--paused=yes"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(args.empty() ? "" : args[0]);
    SimProgramOptions options;
    std::string error;
    EXPECT_EQ(sim_program_parse(args, options, error), 0);
    // A refusal has to come with its reason, since the text is what the user gets to see.
    EXPECT_FALSE(error.empty());
  }
}

TEST(QuibbitSimStatusTest, NamesNotesAndColours) {
  // Notes count the keys of an 88-key piano from 1, and 0 is silence. Both ends are checked, and
  // 40 and 41 show that a black key takes the sharp of the note below it.
  const std::pair<int, const char*> notes[] = {{0, "-"},    {1, "A0"},  {40, "C4"},
                                               {41, "C#4"}, {49, "A4"}, {88, "C8"}};
  for (const auto& [note, name] : notes) EXPECT_EQ(sim_program_note_name(note), name);
  EXPECT_STREQ(sim_program_led_name(0), "off");
  EXPECT_STREQ(sim_program_led_name(4), "red");
  EXPECT_STREQ(sim_program_led_name(7), "white");
  // One past the last colour: an unknown number must give a placeholder, not a read beyond the
  // names.
  EXPECT_STREQ(sim_program_led_name(8), "?");
}

TEST(QuibbitSimStatusTest, LogLineShowsWhatTheRobotDoesAndChangesOnlyWithIt) {
  SimProgramStatus a;
  a.time = 1.5;
  a.left_wheel = 50;
  a.right_wheel = -50;
  a.left_led = 4;
  a.right_led = 2;
  a.note = 49;
  a.tracer_mode = 6;
  a.tracer_state = 0x41;
  // The whole line is compared, so a change to its wording, order or spacing shows up here. The
  // time has three decimals and is padded to eight characters, which keeps the lines aligned as it
  // grows.
  EXPECT_EQ(a.log_line(3),
            "[   1.500] robot 3: wheels 50 -50, leds red green, note A4, tracer to next crossing: "
            "driving, port A 0:0, port B 0:0, bumps 0, at x 0 y 0 mm heading 0");
  // Time and position change all along while a robot drives. If they counted as a change, a robot
  // going straight ahead would never be doing the same thing twice.
  SimProgramStatus moved = a;
  moved.position = {100.0, 20.0};
  moved.time = 2.0;
  EXPECT_TRUE(a.same_doing(moved)) << "moving alone is no change";
  SimProgramStatus beeping = a;
  beeping.buzzer = 440.0;
  EXPECT_FALSE(a.same_doing(beeping));
  EXPECT_NE(beeping.log_line(0).find("buzzer 440 Hz"), std::string::npos);
  // The second argument is the terminal's width in columns; 0, used further down, means no limit.
  EXPECT_LE(a.status_line(0, 40).size(), 40u);
}

TEST(QuibbitSimStatusTest, NamesTheLineTracersModeAndState) {
  struct Case {
    int mode;
    int state;
    const char* name;
  };
  // The name takes both numbers. The mode gives the task, and in the crossing modes the state adds
  // its progress: 0x40 done, 0x41 driving, 0x42 turning. Mode 0 is off whatever the state says,
  // and modes 2 and 9 are shown here without any progress.
  const Case cases[] = {
      {0, 0, "off"},
      {0, 0x40, "off"},
      {2, 0, "following the line"},
      {4, 0x41, "left at crossing: driving"},
      {12, 0x42, "right at crossing: turning"},
      {6, 0x40, "to next crossing: done"},
      {14, 0x41, "U-turn at crossing: driving"},
      {9, 0, "standing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim_program_tracer_name(c.mode, c.state), c.name) << c.mode << "/" << c.state;
  }
}

TEST(QuibbitSimStatusTest, NumbersNeverShowMinusZero) {
  // Plain formatting would print a small negative number as "-0" or "-0.00". The sign may go only
  // if every digit left after rounding is zero: -0.004 to two decimals is "0.00", but -0.006
  // rounds to "-0.01" and keeps it.
  const std::tuple<double, int, const char*> cases[] = {
      {-0.4, 0, "0"},       {-0.0, 0, "0"},    {-0.004, 2, "0.00"}, {-0.6, 0, "-1"},
      {-0.006, 2, "-0.01"}, {12.5, 1, "12.5"}, {-1e-9, 1, "0.0"},
  };
  for (const auto& [value, decimals, text] : cases) {
    EXPECT_EQ(sim_program_number(value, decimals), text) << value;
  }
  SimProgramStatus tiny;
  tiny.position = {-0.3, -0.2};
  tiny.heading = -0.001;
  tiny.acceleration[0] = -0.001;
  tiny.acceleration[1] = -0.004;
  // The same rule seen through the finished lines. The search is for a minus anywhere, so the
  // fields left at their defaults must not print one either.
  for (const std::string& line : {tiny.status_line(0, 0), tiny.log_line(0)}) {
    EXPECT_EQ(line.find('-'), std::string::npos) << line;
  }
}

TEST(QuibbitSimStatusTest, StatusLineShowsSensorsAndFitsTheTerminalInWholeFields) {
  SimProgramStatus s;
  s.position = {100.0, 150.0};
  s.left_wheel = 30;
  s.right_wheel = 30;
  s.left_proximity = 57;
  s.right_proximity = 3;
  s.left_floor = 12;
  s.right_floor = 98;
  s.acceleration[2] = 1.0;
  s.input_a = 128;
  s.input_b = 1;
  s.tracer_mode = 5;
  s.tracer_state = 0x42;
  // Width 0 gives the line uncut, the yardstick for the shortened ones below.
  const std::string full = s.status_line(1, 0);
  for (const char* field :
       {"robot 1", "x 100 y 150 mm", "wheels 30 30", "tracer right at crossing: turning",
        "prox 57 3", "floor 12 98", "accel 0.00 0.00 1.00 g", "inputs 128 1"}) {
    EXPECT_NE(full.find(field), std::string::npos) << field << " in " << full;
  }
  // At 20 columns "robot 1" fits, but the position after it does not: with its two separating
  // spaces, "x 100 y 150 mm" would bring the line to 23. The widest value is there for the case in
  // which nothing needs to be cut.
  for (const int width : {20, 40, 80, 120, 300}) {
    SCOPED_TRACE(width);
    const std::string line = s.status_line(1, width);
    EXPECT_LE(line.size(), static_cast<std::size_t>(width));
    // Fatal on purpose: the next check compares the full line from where this one stops, which is
    // a valid position only if this one is its beginning.
    ASSERT_EQ(full.rfind(line, 0), 0u) << "not the start of the full line: " << line;
    // Fields are separated by two spaces, so a clean cut is one where the full line goes on with
    // exactly those.
    EXPECT_TRUE(line.size() == full.size() || full.compare(line.size(), 2, "  ") == 0)
        << "cut inside a field: " << line;
  }
  // "robot 1" alone would pass the loop at every width; this makes sure that a usual terminal
  // still shows the wheels.
  EXPECT_NE(s.status_line(1, 80).find("wheels 30 30"), std::string::npos);
}

TEST(QuibbitSimStatusTest, SensorsAreWhatTheLastPacketReported) {
  WorldSetup setup;
  ASSERT_EQ(world_catalog_setup("hands", 1, setup), 1);
  World world(std::move(setup));
  // Gives the robot a second of simulated time. The sensors and the status are then both read
  // without advancing the world again, so they describe the same moment.
  world.advance_to(1.0);
  const RobotModelSensors sent = world.sensors(0);
  const SimProgramStatus s = SimProgramStatus::of(world, 0);
  EXPECT_EQ(s.left_proximity, sent.left_proximity);
  EXPECT_EQ(s.right_proximity, sent.right_proximity);
  EXPECT_EQ(s.left_floor, sent.left_floor);
  EXPECT_EQ(s.right_floor, sent.right_floor);
  EXPECT_EQ(s.input_a, sent.input_a);
  EXPECT_EQ(s.input_b, sent.input_b);
  // The packet carries acceleration in raw counts, 16384 to one g, and the status shows g: a count
  // of 16384 becomes 1.0.
  EXPECT_NEAR(s.acceleration[2], sent.acceleration[2] / 16384.0, 1e-9);
  EXPECT_EQ(s.position.x, world.robot(0)->position().x) << "world millimetres, as in the picture";
}

TEST(QuibbitSimTest, UsageErrorsAreOneLineAndHelpTellsTheRest) {
  // Standard error is collected here because the complaint goes there. The help and version runs
  // below leave it out, which shows that their text comes on standard output.
  SimProcess bad({"--robots", "11"}, true);
  EXPECT_EQ(bad.finish(kDeadline), 2);
  EXPECT_EQ(bad.output(),
            "quibbit-sim: --robots takes a number from 1 to 10, not \"11\" (quibbit-sim --help "
            "tells more)\n");
  SimProcess help({"--help"});
  EXPECT_EQ(help.finish(kDeadline), 0);
  EXPECT_TRUE(help.wait_for_output("--robots N"));
  SimProcess version({"--version"});
  EXPECT_EQ(version.finish(kDeadline), 0);
  EXPECT_EQ(version.output().rfind("quibbit-sim ", 0), 0u) << version.output();
}

TEST(QuibbitSimTest, ProgramThatCannotBeFoundIsNamedBeforeAnythingStarts) {
  TempBase base;
  SimProcess sim({"--quiet", "--announce-base", base.path(), "--", "/nonexistent/program"}, true);
  // 127 is what a shell returns for a command it cannot find. The exact comparison of the output
  // also rules out any line about a robot or port before the message.
  EXPECT_EQ(sim.finish(kDeadline), 127);
  EXPECT_EQ(sim.output(),
            "quibbit-sim: cannot run /nonexistent/program: No such file or directory\n");
  EXPECT_TRUE(base.entries().empty());
}

// A command to run under the simulator and the exit status the simulator must end with.
struct StatusCase {
  const char* name;
  std::vector<std::string> program;
  int status;
};

TEST(QuibbitSimTest, ExitsWithTheProgramsStatusAndWithdrawsItsPorts) {
  // The statuses follow the shell's conventions: 126 for something found that cannot be executed,
  // as /dev/null, and 128 plus the number for a signal. In the last case $$ is the shell's own
  // process id, so the program interrupts itself and the simulator reports 130.
  const StatusCase cases[] = {
      {"success", {"true"}, 0},
      {"failure", {"sh", "-c", "exit 3"}, 3},
      {"not runnable", {"sh", "-c", "exec /dev/null"}, 126},
      {"interrupted", {"sh", "-c", "kill -INT $$"}, 128 + SIGINT},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempBase base;
    std::vector<std::string> args = {"--quiet",         "--robots",  "2",
                                     "--announce-base", base.path(), "--"};
    args.insert(args.end(), c.program.begin(), c.program.end());
    SimProcess sim(args);
    EXPECT_EQ(sim.finish(kDeadline), c.status);
    // Uses entries() and not links(), so that a lock file left behind fails the test as well.
    EXPECT_TRUE(base.entries().empty()) << "links and their locks are removed";
    struct stat st {};
    EXPECT_EQ(::stat(base.ports().c_str(), &st), 0) << "the directory itself stays";
  }
}

TEST(QuibbitSimTest, PortsAreAnnouncedWhileTheProgramRuns) {
  TempBase base;
  // The check runs inside the program, the only time the links exist. With sh -c the first
  // argument after the script is $0, here the ports folder. The pattern wants a digit at the end,
  // which leaves out the .lock files, and the result of the comparison with 3 becomes the exit
  // status of program and simulator.
  SimProcess sim({"--quiet", "--robots", "3", "--announce-base", base.path(), "--", "sh", "-c",
                  "test \"$(ls \"$0\" | grep -c '^quibbit-sim-.*[0-9]$')\" = 3", base.ports()});
  EXPECT_EQ(sim.finish(kDeadline), 0);
  EXPECT_TRUE(base.links().empty());
}

TEST(QuibbitSimTest, InterruptSentToTheSimulatorReachesTheProgram) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempBase base;
    // Each trap ends with a status of its own, so the result tells which signal arrived. A shell
    // runs a trap only after the command in the foreground has ended, hence the short sleeps.
    SimProcess sim({"--quiet", "--announce-base", base.path(), "--", "sh", "-c",
                    "trap 'exit 1' INT; trap 'exit 5' TERM; echo ready; "
                    "while :; do sleep 0.05; done"});
    // "ready" is printed after the traps are set; a signal sent earlier could end the shell in the
    // default way, with neither status.
    ASSERT_TRUE(sim.wait_for_output("ready"));
    ::kill(sim.pid(), sig);
    EXPECT_EQ(sim.finish(kDeadline), sig == SIGINT ? 1 : 5);
    EXPECT_TRUE(base.links().empty());
  }
}

// quibbit-sim on a terminal of its own (a pseudo-terminal whose master the test holds), as
// when a user starts it from a shell.
class TerminalSim : public ChildProcess {
 public:
  explicit TerminalSim(std::vector<std::string> args)
      : ChildProcess(sim_command(std::move(args)), at_terminal()) {}

  // Hides the base class's version to add the check that the keys were taken, so a failed write is
  // not mistaken for a program ignoring them.
  void type(const std::string& keys) { EXPECT_TRUE(ChildProcess::type(keys)); }

 private:
  // The size is fixed because the escape sequences expected below contain row numbers worked out
  // from the 30 rows.
  static ChildOptions at_terminal() {
    ChildOptions options;
    options.output = ChildOptions::Output::kTerminal;
    options.rows = 30;
    options.columns = 120;
    return options;
  }
};

TEST(QuibbitSimTest, CtrlCAtTheTerminalReachesTheProgramOnce) {
  TempBase base;
  // The trap prints and lets the script go on, so a second interrupt would print a second line.
  // The two sleeps leave time for one to arrive before "done".
  TerminalSim sim({"--announce-base", base.path(), "--", "sh", "-c",
                   "trap 'echo got-int' INT; echo ready; sleep 0.5; sleep 0.5; echo done"});
  ASSERT_TRUE(sim.wait_for_output("ready"));
  // The byte a terminal sends for Ctrl+C. The terminal itself turns it into the interrupt, which
  // kill() on the simulator alone would not reproduce.
  sim.type("\x03");
  EXPECT_EQ(sim.finish(kDeadline), 0);
  ASSERT_TRUE(sim.wait_for_output("done"));
  const std::string output = sim.output();
  EXPECT_EQ(count_of(output, "got-int"), 1) << "the terminal's interrupt is not sent twice";
  // The live status line was drawn at the bottom (row 30) of the 30-row terminal, the time
  // line above it.
  EXPECT_NE(output.find("\x1b[30;1Hrobot 0  x "), std::string::npos);
  EXPECT_NE(output.find("\x1b[29;1Htime "), std::string::npos);
  // This sequence limits scrolling to rows 1 to 28: the 30 rows less one for the single robot and
  // one for the time. With more robots the numbers would differ.
  EXPECT_NE(output.find("\x1b[1;28r"), std::string::npos) << "scrolling above the status lines";
  EXPECT_NE(output.find("\x1b[r"), std::string::npos) << "the whole screen given back";
  EXPECT_TRUE(base.links().empty());
}

TEST(QuibbitSimTest, RobotIsDrivenOverItsPortAndDrawnOnExit) {
  TempBase base;
  const std::string svg = base.path() + "/run.svg";
  const std::string wav = base.path() + "/run.wav";
  // No program is given, so the simulator runs until it is interrupted, and no --quiet, so that it
  // prints the ports and the log lines read below.
  SimProcess sim({"--robots", "2", "--announce-base", base.path(), "--svg", svg, "--wav", wav});
  // Robot 1 is the last to be announced, so robot 0's line is already there.
  ASSERT_TRUE(sim.wait_for_output("robot 1: "));

  // One line per bridge, naming the port and the announcement, which links to it.
  std::vector<std::string> ports;
  for (int k = 0; k < 2; ++k) {
    const std::string output = sim.output();
    const std::string head = "robot " + std::to_string(k) + ": ";
    const std::size_t at = output.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at + head.size();
    ports.push_back(output.substr(start, output.find(' ', start) - start));
    // The 13 skips "announced as " itself; the link's path then runs up to the closing bracket.
    const std::size_t link_at = output.find("announced as ", start) + 13;
    const std::string link = output.substr(link_at, output.find(')', link_at) - link_at);
    // readlink() adds no terminating zero. The array starts out zeroed and one byte is held back
    // from the call, so target is a proper string in any case.
    char target[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(ports.back(), target);
    struct stat st {};
    ASSERT_EQ(::stat(target, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(base.links().size(), 2u);

  {
    // Opened in a block of its own, so that the port is closed again before the simulator is
    // interrupted.
    test::SlavePort port(ports[0]);
    ASSERT_TRUE(port.is_open());
    port.write("FF\r");
    const auto reply =
        port.read_line_where([](const std::string& line) { return line.rfind("FF,", 0) == 0; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rfind("FF,Quibbit,04,", 0), 0u);
    test::HandPacket forward;
    forward.left_wheel = 50;
    forward.right_wheel = 50;
    // Hundredths of a hertz: 44000 is the 440 Hz that the log line must show.
    forward.buzzer_hundredths = 44000;
    const auto end = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < end) {
      // One packet is sent for each 54-character line received, so the robot's own pace sets the
      // rhythm and no sleep is needed. Going on for 600 ms gives the recording its half second of
      // sound.
      ASSERT_TRUE(port.read_line_where([](const std::string& l) { return l.size() == 54; }));
      port.write(forward.text());
    }
    EXPECT_TRUE(sim.wait_for_output("robot 0: wheels 50 50, leds off off, buzzer 440 Hz"));
  }

  ::kill(sim.pid(), SIGINT);
  // Without a program to take a status from, an interrupt is the normal way to end and gives 0,
  // unlike the 130 of an interrupted program.
  EXPECT_EQ(sim.finish(kDeadline), 0);
  EXPECT_TRUE(base.links().empty());
  const std::string picture = read_file(svg);
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(picture.find("</svg>"), std::string::npos);
  // Both robots get a path, even robot 1, which was never driven; only robot 0 sounded its buzzer,
  // so there is one sound mark.
  EXPECT_EQ(count_of(picture, "class=\"robot-path\""), 2);
  EXPECT_EQ(count_of(picture, "class=\"sound\""), 1);
  ::unlink(svg.c_str());
  const std::string sound = read_file(wav);
  EXPECT_EQ(sound.rfind("RIFF", 0), 0u);
  // A WAV header of 44 bytes, then two bytes for each sample at 22050 samples a second: half a
  // second makes 22050 bytes, so the file must be larger than 22094.
  EXPECT_GT(sound.size(), 44u + 2u * 22050u / 2u) << "half a second of buzzer at least";
  ::unlink(wav.c_str());
}

TEST(QuibbitSimTest, UnwritableOutputFileIsReportedBeforeTheRun) {
  TempBase base;
  struct Case {
    const char* option;
    std::string path;
    const char* what;
  };
  // A missing folder and a path that is itself a folder cannot be opened for writing by any user,
  // so the result does not depend on the permissions the tests run with.
  const Case cases[] = {
      {"--svg", base.path() + "/missing-folder/run.svg", "picture"},
      {"--wav", base.path() + "/missing-folder/run.wav", "sound"},
      {"--svg", base.path(), "picture"},
      {"--wav", base.path(), "sound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    SimProcess sim({"--quiet", "--announce-base", base.path(), c.option, c.path, "--", "sh", "-c",
                    "echo program-ran"},
                   true);
    EXPECT_EQ(sim.finish(kDeadline), 2);
    const std::string output = sim.output();
    EXPECT_NE(output.find(std::string("cannot write the ") + c.what + " to " + c.path),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("program-ran"), std::string::npos) << "the run went ahead";
    EXPECT_EQ(output.find("robot 0:"), std::string::npos) << "robots were started";
  }
  // A good path is not left behind as an empty file when the run never makes it.
  const std::string good = base.path() + "/run.wav";
  // The sound file could be written, but the picture cannot, so the run is refused after a good
  // path has been named.
  SimProcess sim({"--quiet", "--announce-base", base.path(), "--wav", good, "--svg",
                  base.path() + "/no/run.svg", "--", "true"});
  EXPECT_EQ(sim.finish(kDeadline), 2);
  struct stat st {};
  EXPECT_NE(::stat(good.c_str(), &st), 0);
}

TEST(QuibbitSimTest, ProgramsOwnLinesComeOutInOrderWithFlushedOnes) {
  TempBase base;
  // env sets the variable for the child alone and then starts this same test binary, which prints
  // its three lines instead of running tests.
  SimProcess sim({"--quiet", "--announce-base", base.path(), "--", "env",
                  "VANTLE_TEST_PRINT_ORDER=1", self_path()});
  EXPECT_EQ(sim.finish(kDeadline), 0);
  const std::string output = sim.output();
  // On a plain pipe stdio would hold both of its own lines back until the exit, and the flushed
  // line would come first. The order is right only if the program's output is flushed line by
  // line, as on a terminal.
  EXPECT_NE(output.find("own line 1\nflushed line\nown line 2\n"), std::string::npos) << output;
}

TEST(QuibbitSimTest, ProgramSeesATerminalEvenWhenTheOutputIsPiped) {
  TempBase base;
  // The last text has no newline, so it also checks that an unfinished line is passed on when the
  // program ends.
  SimProcess sim({"--quiet", "--announce-base", base.path(), "--", "sh", "-c",
                  "if test -t 1; then echo terminal; else echo not-a-terminal; fi; "
                  "printf 'last words'"});
  EXPECT_EQ(sim.finish(kDeadline), 0);
  const std::string output = sim.output();
  EXPECT_NE(output.find("terminal\nlast words"), std::string::npos) << output;
  // A terminal normally turns each newline into a carriage return and a newline; none of those may
  // reach the reader.
  EXPECT_EQ(output.find('\r'), std::string::npos) << "newlines pass unchanged";
}

TEST(QuibbitSimTest, ProgramGetsSigpipeWhenTheOutputsReaderGoes) {
  // As in "quibbit-sim -- PROGRAM | head -1": the program must not run on writing to nobody.
  TempBase base;
  int out[2];
  // Close-on-exec matters here: a simulator that inherited the reading end would keep the pipe
  // open itself, and writing would never fail. The copy dup2 makes on standard output does not
  // have the flag and survives the exec.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> all = {sim_path(),
                                  "--quiet",
                                  "--announce-base",
                                  base.path(),
                                  "--",
                                  "sh",
                                  "-c",
                                  "while :; do echo line; done"};
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change from here on. The array is
  // built before the fork, leaving the child nothing to do but redirect and execute.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  ::close(out[1]);
  std::string seen;
  char buffer[256];
  // Waits for one whole line, as head -1 would, so the program is known to be writing when its
  // reader goes. An end or error of the pipe leaves the loop and fails the check below.
  while (seen.find("line\n") == std::string::npos) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  ASSERT_NE(seen.find("line\n"), std::string::npos) << seen;
  int status = 0;
  // Asks without blocking, so that the deadline holds even if the simulator never ends; the call
  // that succeeds also fills in status.
  const bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, kDeadline);
  // Ends and collects the child before the assertion leaves the test, so that no endless writer
  // stays behind.
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the program ran on";
  ASSERT_TRUE(WIFEXITED(status));
  // The simulator exits by itself and reports the program's signal as a status, 141 where SIGPIPE
  // is 13; it is not killed by the signal.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
}

TEST(QuibbitSimTest, RunExampleSaysHowManyRobotsToAskFor) {
  if (::access(program_path("run-example").c_str(), X_OK) != 0)
    GTEST_SKIP() << "examples not built";
  struct Case {
    const char* example;
    const char* robots;
    int status;
    const char* says;
  };
  // The first two ask for more robots than there are and must say so with status 2. The scan works
  // with a single robot and shows that a program that has enough is not turned away.
  const Case cases[] = {
      {"multiple_basic_movement", "2", 2, "needs 4 robots, the simulator has 2"},
      {"example_dual_theremin_sound", "1", 2, "quibbit-sim --robots 2"},
      {"scan", "1", 0, "Serial ports"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    TempBase base;
    SimProcess sim({"--quiet", "--robots", c.robots, "--announce-base", base.path(), "--",
                    program_path("run-example"), c.example},
                   true);
    EXPECT_EQ(sim.finish(kDeadline), c.status);
    EXPECT_NE(sim.output().find(c.says), std::string::npos) << sim.output();
  }
}

}  // namespace
}  // namespace vantle::test

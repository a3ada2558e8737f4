// Lockstep runs repeat: the same program in the same world, run twice at `--speed max`, gives
// the same picture, the same sound and the same log lines (port names aside), in C++ and in
// Python, with several robots. And on a terminal the live page of such a run outlasts it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/posix/child_process.hpp"
#include "support/posix/temp_dir.hpp"

namespace vantle::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The output with what differs from run to run by design taken out: port names and the
// simulator's process id in its announcements.
std::string without_names(const std::string& output) {
  static const std::regex port("/dev/pts/[0-9]+");
  static const std::regex announced("quibbit-sim-[0-9]+-");
  return std::regex_replace(std::regex_replace(output, port, "PORT"), announced, "quibbit-sim-N-");
}

// The simulator's lines (its ports and its log: "robot ...", "[   t] ...") or the program's.
std::vector<std::string> lines_of(const std::string& output, bool simulator) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const bool from_simulator = line.rfind("robot ", 0) == 0 || line.rfind("[", 0) == 0 ||
                                line.rfind("quibbit-sim:", 0) == 0;
    if (from_simulator == simulator) lines.push_back(line);
  }
  return lines;
}

struct Run {
  std::string output;
  std::string svg;
  std::string wav;
  int status = -1;
};

Run run_once(const std::vector<std::string>& program, int robots, const std::string& dir, int n) {
  const std::string svg = dir + "/run" + std::to_string(n) + ".svg";
  const std::string wav = dir + "/run" + std::to_string(n) + ".wav";
  std::vector<std::string> args = {program_path("quibbit-sim"),
                                   "--speed",
                                   "max",
                                   "--robots",
                                   std::to_string(robots),
                                   "--svg",
                                   svg,
                                   "--wav",
                                   wav,
                                   "--"};
  args.insert(args.end(), program.begin(), program.end());
  ChildOptions options;
  options.output = ChildOptions::Output::kPipeWithErrors;
  ChildProcess sim(args, options);
  Run run;
  const auto status = sim.finish(std::chrono::seconds(120));
  run.status = status.value_or(-1);
  run.output = without_names(sim.output());
  run.svg = read_file(svg);
  run.wav = read_file(wav);
  return run;
}

void expect_repeats(const std::vector<std::string>& program, int robots) {
  TempDir dir("lockstep-repeat-");
  ASSERT_TRUE(dir.ok());
  const Run first = run_once(program, robots, dir.path(), 1);
  const Run second = run_once(program, robots, dir.path(), 2);
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(first.output.find("not repeatable"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Disposed"), std::string::npos) << "ran to its end";
  EXPECT_FALSE(first.svg.empty());
  EXPECT_FALSE(first.wav.empty());
  // Each process's lines in order; how the two streams interleave in one pipe is the system's.
  EXPECT_EQ(lines_of(first.output, true), lines_of(second.output, true));
  EXPECT_EQ(lines_of(first.output, false), lines_of(second.output, false));
  EXPECT_TRUE(first.svg == second.svg) << "the pictures differ";
  EXPECT_TRUE(first.wav == second.wav) << "the sounds differ";
}

// Where the Python examples and the built module are, from this file and the build's bin.
std::string source_root() {
  const std::string file = __FILE__;
  return file.substr(0, file.rfind("/tests/e2e/"));
}

struct RepeatCase {
  const char* name;
  bool python;  // a script of examples/python, else an example of run-example
  const char* program;
  int robots;  // robots in the simulator; the program may use fewer
};

// One robot and ten, notes and the line tracer, a loop that polls without waiting, C++ and
// Python (whose blocking calls run on a worker thread).
const RepeatCase kRepeatCases[] = {
    {"BoardOneOfFour", false, "move_on_board", 4},
    {"TenRobots", false, "multiple_basic_movement", 10},
    {"Notes", false, "melody", 1},
    {"LineTracer", false, "builtin_line_tracer_intersection", 1},
    {"PollingLoop", false, "staggering_walk", 1},
    {"PythonBoardOneOfFour", true, "move_on_board.py", 4},
    {"PythonFourRobots", true, "multiple_basic_movement.py", 4},
};

void PrintTo(const RepeatCase& c, std::ostream* out) {
  *out << c.name;
}

class LockstepRepeatTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(LockstepRepeatTest, TwoRunsGiveTheSameLogPictureAndSound) {
  const RepeatCase& c = GetParam();
  if (!c.python) {
    expect_repeats({program_path("run-example"), c.program}, c.robots);
    return;
  }
  const std::string bin = program_path("quibbit-sim");
  const std::string module = bin.substr(0, bin.rfind("/bin/")) + "/python";
  ::setenv("PYTHONPATH", module.c_str(), 1);
  if (std::system("python3 -c 'import vantle' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "the Python module is not built";
  }
  expect_repeats({"python3", source_root() + "/examples/python/" + c.program}, c.robots);
}

INSTANTIATE_TEST_SUITE_P(Programs, LockstepRepeatTest, ::testing::ValuesIn(kRepeatCases),
                         [](const ::testing::TestParamInfo<RepeatCase>& info) {
                           return std::string(info.param.name);
                         });

// On a terminal the live page outlasts the program until Ctrl+C, and the exit status stays the
// program's.
TEST(LockstepViewTest, OnATerminalThePageStaysAfterTheProgramUntilCtrlC) {
  ChildOptions options;
  options.output = ChildOptions::Output::kTerminal;
  ChildProcess sim({program_path("quibbit-sim"), "--speed", "max", "--view", "--",
                    program_path("run-example"), "move_on_board"},
                   options);
  ASSERT_TRUE(sim.wait_for_output("Ctrl+C ends the simulator", std::chrono::seconds(60)))
      << sim.output();
  EXPECT_NE(sim.output().find("Disposed"), std::string::npos);
  EXPECT_EQ(::kill(sim.pid(), 0), 0) << "the simulator went with its program";
  sim.signal(SIGINT);
  const auto status = sim.finish(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace vantle::test

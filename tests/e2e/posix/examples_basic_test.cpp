// The movement and LED examples as users run them: the program finds the announced virtual
// bridge, drives the robot, prints its connection and release, and exits with 0; the motoring
// packets the bridge received show the wheel and LED sequences and how long each step lasted.
// Also the program itself inside quibbit-sim, drawing the run.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "e2e/posix/e2e_support.hpp"
#include "support/posix/temp_dir.hpp"

namespace vantle::test {
namespace {

// Runs a single-robot example against one quick bridge; the bridge and program stay for checks.
struct SingleRun {
  // The program is launched only once the bridge has started; otherwise it stays null, so each
  // test must assert started before it touches program.
  explicit SingleRun(std::vector<std::string> args) : bridges(1, quick_bridge()) {
    started = bridges.start();
    if (started) program = std::make_unique<Program>(std::move(args));
  }
  // Declared before program, so it is destroyed after it: the bridge outlives the program that
  // talks to it.
  Bridges bridges;
  bool started = false;
  std::unique_ptr<Program> program;
};

TEST(ExamplesBasicTest, ProgramEntryDrivesForwardThenBackThenStopsAndReleases) {
  SingleRun run({"examples"});
  ASSERT_TRUE(run.started);
  const std::optional<int> status = run.program->finish(30s);
  // Has to come before the checks below, or a disturbed run would count as a failure instead of a
  // skip.
  E2E_SKIP_IF_DISTURBED(run.bridges, run.program->output());
  // An optional without a value never equals 0, so a run that yields no exit status fails here
  // too.
  ASSERT_EQ(status, 0) << run.program->output();
  note_duration("examples (example_simple_movement)", run.program->run_time());
  EXPECT_EQ(run.program->output(), connected_and_disposed(run.bridges[0].port_name()));

  const std::vector<Packet> packets = packets_of(run.bridges[0]);
  ASSERT_FALSE(packets.empty());
  // The rest before the first move is dropped but the closing stop is kept. The size is settled by
  // the next assertion, which makes the indexing after it valid.
  const auto wheels = after_leading(runs_of(packets, wheels_of), Wheels{0, 0});
  ASSERT_EQ(values_of(wheels), (std::vector<Wheels>{{50, 50}, {-50, -50}, {0, 0}}));
  EXPECT_TRUE(lasts_about(wheels[0].ms(), 500));
  EXPECT_TRUE(lasts_about(wheels[1].ms(), 500));
  EXPECT_TRUE(at_rest(packets.back().state));
}

TEST(ExamplesBasicTest, BasicMovementGoesForwardBackAndTurnsTenTimes) {
  SingleRun run({"run-example", "example_basic_movement"});
  ASSERT_TRUE(run.started);
  const std::optional<int> status = run.program->finish(60s);
  E2E_SKIP_IF_DISTURBED(run.bridges, run.program->output());
  ASSERT_EQ(status, 0) << run.program->output();
  note_duration("example_basic_movement", run.program->run_time());
  EXPECT_EQ(run.program->output(), connected_and_disposed(run.bridges[0].port_name()));

  const auto wheels = after_leading(runs_of(packets_of(run.bridges[0]), wheels_of), Wheels{0, 0});
  std::vector<Wheels> expected;
  // Neighbouring triples differ where they meet ({-50, 50}, then {50, 50}), so no stretches merge:
  // 10 rounds of 3 plus the final stop make 31.
  for (int k = 0; k < 10; ++k) expected.insert(expected.end(), {{50, 50}, {-50, -50}, {-50, 50}});
  expected.push_back({0, 0});
  ASSERT_EQ(values_of(wheels), expected);
  // Leaves out the final stop, which has no set length.
  for (std::size_t k = 0; k + 1 < wheels.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(lasts_about(wheels[k].ms(), 500));
  }
}

TEST(ExamplesBasicTest, AccelerationRampsUpHoldsAndRampsDownToZero) {
  SingleRun run({"run-example", "acceleration"});
  ASSERT_TRUE(run.started);
  const std::optional<int> status = run.program->finish(30s);
  E2E_SKIP_IF_DISTURBED(run.bridges, run.program->output());
  ASSERT_EQ(status, 0) << run.program->output();
  note_duration("example_acceleration", run.program->run_time());
  EXPECT_EQ(run.program->output(), connected_and_disposed(run.bridges[0].port_name()));

  const std::vector<Packet> packets = packets_of(run.bridges[0]);
  // With both wheels equal in every packet, the left one alone can stand for the speed below.
  for (const Packet& packet : packets) {
    ASSERT_EQ(packet.state.left_wheel, packet.state.right_wheel);
  }
  const auto speeds =
      after_leading(runs_of(packets, [](const sim::MotoringState& m) { return m.left_wheel; }), 0);
  ASSERT_GE(speeds.size(), 3u);
  // Up by one every 20 ms to 49, held for 500 ms, then 50 and down by one to 0. A value that a
  // late cycle never took may be missing; more than a few would be a fault.
  const auto hold = std::find_if(speeds.begin(), speeds.end(),
                                 [](const Stretch<int>& s) { return s.value == 49; });
  ASSERT_NE(hold, speeds.end());
  // 49 gets its own 20 ms ramp step plus the 500 ms hold.
  EXPECT_TRUE(lasts_about(hold->ms(), 520));
  int missing = 0;
  // Starts at the second stretch so that up - 1 exists. A jump from 12 to 15 is a step of 3 and
  // counts 2 missing values.
  for (auto up = speeds.begin() + 1; up <= hold; ++up) {
    const int step = up->value - (up - 1)->value;
    ASSERT_GE(step, 1) << "rising at " << up->value;
    missing += step - 1;
  }
  // If 50 was never sent, the falling 49 merges into the hold and 48 comes next: 50 - 48 is a step
  // of 2, so one value is counted missing.
  int previous = 50;
  for (auto down = hold + 1; down != speeds.end(); ++down) {
    // A 50 right after the hold would give a step of 0 and fail the assertion below; anywhere
    // later it is an error.
    if (down == hold + 1 && down->value == 50) continue;
    const int step = previous - down->value;
    ASSERT_GE(step, 1) << "falling at " << down->value;
    missing += step - 1;
    previous = down->value;
  }
  EXPECT_LE(missing, 10) << "of 100 steps";
  // Values skipped before the first stretch are not in missing, so they are limited here.
  EXPECT_LE(speeds.front().value, 2);
  EXPECT_EQ(speeds.back().value, 0);
  // Starting from 1, the climb takes (49 - 1) * 20 = 960 ms.
  EXPECT_TRUE(
      lasts_about(ms_between(speeds.front().start, hold->start), (49 - speeds.front().value) * 20));
  EXPECT_TRUE(lasts_about(ms_between(hold->end, speeds.back().start), 50 * 20));
}

TEST(ExamplesBasicTest, LedShowsItsColourSequence) {
  SingleRun run({"run-example", "led"});
  ASSERT_TRUE(run.started);
  const std::optional<int> status = run.program->finish(30s);
  E2E_SKIP_IF_DISTURBED(run.bridges, run.program->output());
  ASSERT_EQ(status, 0) << run.program->output();
  note_duration("example_led", run.program->run_time());
  EXPECT_EQ(run.program->output(), connected_and_disposed(run.bridges[0].port_name()));

  using Leds = std::pair<int, int>;
  // The LEDs are compared as a pair, so a change in either one begins a new stretch, as from {4,
  // 2} to {0, 2}.
  const auto leds = after_leading(runs_of(packets_of(run.bridges[0]),
                                          [](const sim::MotoringState& m) {
                                            return Leds{m.left_led, m.right_led};
                                          }),
                                  Leds{0, 0});
  ASSERT_EQ(values_of(leds), (std::vector<Leds>{{4, 2}, {0, 2}, {1, 2}, {1, 0}, {1, 6}, {0, 0}}));
  for (std::size_t k = 0; k + 1 < leds.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(lasts_about(leds[k].ms(), 500));
  }
}

// Returns an empty string if the file cannot be opened, which then fails the caller's check for
// the XML header.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(ExamplesBasicTest, ProgramRunsInsideTheSimulatorWhichDrawsTheRun) {
  const TempDir dir("vantle-e2e-svg-");
  ASSERT_TRUE(dir.ok());
  const std::string svg = dir.path() + "/run.svg";
  // Arguments after "--" are the program to run inside the simulator, not simulator options.
  Program sim({"quibbit-sim", "--quiet", "--svg", svg, "--", program_path("examples")});
  const std::optional<int> status = sim.finish(60s);
  const std::string output = sim.output();
  const std::string picture = read_file(svg);
  ASSERT_EQ(status, 0) << output;
  note_duration("quibbit-sim --svg FILE -- examples", sim.run_time());

  // "robot 0: PORT (announced as LINK)", then what the program printed.
  char port[256] = {};
  // %255s leaves room for the terminating zero and stops at the space before "(announced", so only
  // the port is taken.
  ASSERT_EQ(std::sscanf(output.c_str(), "robot 0: %255s", port), 1) << output;
  const std::map<int, std::string> ports = connected_ports(output);
  // Skips only if a foreign announcement can explain the different port; without one, the mismatch
  // goes on to fail below. count() guards at(), which throws on a missing key.
  if (ports.count(0) == 1 && ports.at(0) != port && !foreign_announcements().empty()) {
    GTEST_SKIP() << "the program found a port another program announced: "
                 << joined(foreign_announcements());
  }
  // Searched for rather than compared whole, because the simulator's own line comes first.
  EXPECT_NE(output.find(connected_and_disposed(port)), std::string::npos) << output;
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(picture.find("</svg>"), std::string::npos);
  EXPECT_EQ(count_of(picture, "class=\"robot-path\""), 1);
}

}  // namespace
}  // namespace vantle::test

// A program that quibbit-sim runs finds that simulator's robots first, in robot order, while
// other simulators announce theirs in the same directory; a program run on its own keeps the
// usual order, unless it is given the line a serving simulator prints for its own robots.
#include "e2e/posix/e2e_support.hpp"

namespace vantle::test {
namespace {

// The ports of "robot K: PORT (announced as LINK)" lines, in robot order.
std::vector<std::string> simulator_ports(const std::string& output) {
  std::vector<std::string> ports;
  for (int k = 0;; ++k) {
    const std::string prefix = "robot " + std::to_string(k) + ": ";
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos) break;
    const std::size_t start = at + prefix.size();
    ports.push_back(output.substr(start, output.find(' ', start) - start));
  }
  return ports;
}

// The lines after "Serial ports:" that scan printed.
std::vector<std::string> scanned_ports(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t at = output.find("Serial ports:\n");
  if (at == std::string::npos) return lines;
  at += 14;
  while (at < output.size()) {
    const std::size_t end = output.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = output.substr(at, end - at);
    if (line.rfind("/", 0) != 0) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The value of the one "export VANTLE_SIM_PORTS=..." line a serving simulator prints, or "".
std::string own_ports_line_value(const std::string& output) {
  const std::string marker = "export VANTLE_SIM_PORTS=";
  const std::size_t at = output.find(marker);
  if (at == std::string::npos || output.find(marker, at + 1) != std::string::npos) return {};
  const std::size_t start = at + marker.size();
  std::size_t end = output.find_first_of("\r\n", start);
  if (end == std::string::npos) end = output.size();
  return output.substr(start, end - start);
}

// The entry names ("quibbit-sim-PID-NN") of "robot K: PORT (announced as LINK)" lines.
std::vector<std::string> simulator_entries(const std::string& output) {
  std::vector<std::string> entries;
  for (int k = 0;; ++k) {
    const std::string prefix = "robot " + std::to_string(k) + ": ";
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos) break;
    const std::size_t close = output.find(')', at);
    const std::size_t slash = output.rfind('/', close);
    entries.push_back(output.substr(slash + 1, close - slash - 1));
  }
  return entries;
}

// Another simulator, left running until the test ends it with Ctrl+C so that it withdraws.
class RunningSimulator {
 public:
  RunningSimulator() : program_({"quibbit-sim", "--quiet", "--robots", "2"}) {}
  ~RunningSimulator() {
    program_.signal(SIGINT);
    program_.finish(10s);
  }
  bool ready() { return program_.wait_for_output("robot 1: "); }
  std::vector<std::string> ports() { return simulator_ports(program_.output()); }

 private:
  Program program_;
};

TEST(SimOwnPortsTest, ProgramRunByASimulatorFindsThatSimulatorsRobotsFirst) {
  // One bridge announced under a name that sorts before every simulator's, and another simulator.
  Bridges other_bridge(1, quick_bridge(), E2eTime::kReal);  // the ports alone matter here
  ASSERT_TRUE(other_bridge.start());
  RunningSimulator other_sim;
  ASSERT_TRUE(other_sim.ready());

  Program scan(
      {"quibbit-sim", "--quiet", "--robots", "2", "--", program_path("run-example"), "scan"});
  ASSERT_EQ(scan.finish(30s), 0) << scan.output();
  const std::vector<std::string> own = simulator_ports(scan.output());
  ASSERT_EQ(own.size(), 2u) << scan.output();
  const std::vector<std::string> listed = scanned_ports(scan.output());
  ASSERT_GE(listed.size(), 2u) << scan.output();
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2), own) << scan.output();
  // The others are still listed, after them.
  for (const std::string& port : other_sim.ports()) {
    EXPECT_NE(std::find(listed.begin() + 2, listed.end(), port), listed.end()) << port;
  }
  EXPECT_NE(std::find(listed.begin() + 2, listed.end(), other_bridge[0].port_name()), listed.end());

  Program run({"quibbit-sim", "--quiet", "--", program_path("examples")});
  ASSERT_EQ(run.finish(60s), 0) << run.output();
  const std::vector<std::string> run_ports = simulator_ports(run.output());
  ASSERT_EQ(run_ports.size(), 1u) << run.output();
  EXPECT_EQ(connected_ports(run.output()), (std::map<int, std::string>{{0, run_ports[0]}}))
      << run.output();
  EXPECT_EQ(other_bridge[0].motoring_count(), 0u) << "the program drove another bridge";
}

TEST(SimOwnPortsTest, ProgramRunOnItsOwnKeepsTheUsualOrder) {
  Bridges bridge(1, quick_bridge(), E2eTime::kReal);  // the ports alone matter here
  ASSERT_TRUE(bridge.start());
  RunningSimulator sim;
  ASSERT_TRUE(sim.ready());
  Program scan({"run-example", "scan"});
  ASSERT_EQ(scan.finish(30s), 0) << scan.output();
  const std::vector<std::string> listed = scanned_ports(scan.output());
  // The bridge's name sorts before the simulator's, and nothing tells this program otherwise.
  const auto bridge_at = std::find(listed.begin(), listed.end(), bridge[0].port_name());
  ASSERT_NE(bridge_at, listed.end()) << scan.output();
  for (const std::string& port : sim.ports()) {
    const auto at = std::find(listed.begin(), listed.end(), port);
    ASSERT_NE(at, listed.end()) << port;
    EXPECT_LT(bridge_at, at) << scan.output();
    // And each is named after the simulated robot it is.
    EXPECT_NE(scan.output().find("\n" + port + "  quibbit-sim-"), std::string::npos)
        << scan.output();
  }
}

TEST(SimOwnPortsTest, ServingSimulatorTellsHowAProgramStartedOnItsOwnFindsItsRobots) {
  // A bridge and another simulator that a program started on its own would find first.
  Bridges other_bridge(1, quick_bridge(), E2eTime::kReal);  // the ports alone matter here
  ASSERT_TRUE(other_bridge.start());
  RunningSimulator other_sim;
  ASSERT_TRUE(other_sim.ready());

  for (const int robots : {1, 3}) {
    SCOPED_TRACE(robots);
    Program serving({"quibbit-sim", "--quiet", "--robots", std::to_string(robots)});
    const std::string last = "robot " + std::to_string(robots - 1) + ": ";
    ASSERT_TRUE(serving.wait_for_output(last)) << serving.output();
    ASSERT_TRUE(serving.wait_for_output("VANTLE_SIM_PORTS=")) << serving.output();
    const std::vector<std::string> entries = simulator_entries(serving.output());
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(robots)) << serving.output();
    std::string joined;
    for (const std::string& entry : entries) joined += (joined.empty() ? "" : ":") + entry;
    const std::string value = own_ports_line_value(serving.output());
    EXPECT_EQ(value, joined) << serving.output();

    // A program started with that variable, not by the simulator, drives the serving
    // simulator's robot 0, though the bridge's and the other simulator's names sort first.
    ChildOptions options;
    options.no_leak_check = true;
    ChildProcess run({"/usr/bin/env", "VANTLE_SIM_PORTS=" + value, program_path("run-example"),
                      "simple_movement"},
                     options);
    ASSERT_EQ(run.finish(60s), 0) << run.output();
    const std::vector<std::string> ports = simulator_ports(serving.output());
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(connected_ports(run.output()), (std::map<int, std::string>{{0, ports[0]}}))
        << run.output();
    serving.signal(SIGINT);
    serving.finish(10s);
    // Said once, at the start, and never by a simulator that runs a program.
    EXPECT_EQ(count_of(serving.output(), "VANTLE_SIM_PORTS="), 1) << serving.output();
  }
  EXPECT_EQ(other_bridge[0].motoring_count(), 0u) << "the program drove another bridge";
  Program with_program({"quibbit-sim", "--quiet", "--", program_path("run-example"), "scan"});
  ASSERT_EQ(with_program.finish(30s), 0) << with_program.output();
  EXPECT_EQ(count_of(with_program.output(), "VANTLE_SIM_PORTS"), 0) << with_program.output();
}

}  // namespace
}  // namespace vantle::test

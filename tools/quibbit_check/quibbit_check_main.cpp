// quibbit-check: runs a class's programs on one challenge, each apart and with limits, and
// reports which passed (on the console, and with --report as JSON, JUnit XML and a page).
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <vantle/version.hpp>

#include "sim/challenge/challenge.hpp"
#include "sim/program/sim_program_world.hpp"
#include "sim/world/world_file.hpp"
#include "tools/quibbit_check/check_options.hpp"
#include "tools/quibbit_check/check_plan.hpp"
#include "tools/quibbit_check/check_report.hpp"
#include "tools/quibbit_check/check_run.hpp"

#ifndef VANTLE_CHECK_PYTHON
// Checks the options, the challenge, the box and the simulator in that order, and stops with
// status 2 at the first that fails, before a program is run. It then plans one run for each
// program, executes the planned ones together, and judges each program from its outcome. Results
// are printed in command-line order and, when asked for, written as a report. The exit status is 0
// when the passes equal the programs given, 1 when some failed, and 2 when the check itself could
// not be done.
#define VANTLE_CHECK_PYTHON "python3"
#endif
#ifndef VANTLE_CHECK_PYTHON_INSTALL_DIR
#define VANTLE_CHECK_PYTHON_INSTALL_DIR ""
#endif

namespace fs = std::filesystem;
using namespace vantle::check;

namespace {

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif

int usage_error(const std::string& error) {
  std::fprintf(stderr, "quibbit-check: %s (quibbit-check --help tells more)\n", error.c_str());
  return 2;
}

// The folder that holds the `vantle` package: the build tree's python/ beside bin/, or the
// installed site-packages under the prefix.
std::string python_module_folder(const fs::path& own) {
  // The candidates are tried in order, so the build tree wins over an installed package. A folder
  // that cannot be examined counts as absent, and "" means neither was found.
  std::error_code ec;
  for (const fs::path& candidate :
       {own / ".." / "python", own / ".." / VANTLE_CHECK_PYTHON_INSTALL_DIR}) {
    if (candidate == own / ".." / "") continue;
    if (fs::is_directory(candidate / "vantle", ec))
      return fs::weakly_canonical(candidate, ec).string();
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  CheckOptions options;
  std::string error;
  if (check_parse(args, options, error) == 0) return usage_error(error);
  if (options.help) {
    std::fputs(check_usage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quibbit-check %s\n", VANTLE_VERSION_STRING);
    return 0;
  }

  // A bad challenge is told before anything runs, in one line, as the simulator tells it.
  vantle::sim::Challenge challenge;
  {
    std::string text;
    vantle::sim::WorldSetup setup;
    // The steps run left to right and stop at the first failure, so `error` holds that step's
    // message. `setup` is built just to prove that the world can be; it is not used afterwards.
    if (vantle::sim::sim_program_read_file(options.challenge, text, error) == 0 ||
        vantle::sim::challenge_parse(text, options.challenge, challenge, error) == 0 ||
        vantle::sim::world_file_setup(challenge.world, challenge.robots, setup, error,
                                      options.challenge) == 0) {
      std::fprintf(stderr, "quibbit-check: %s\n", error.c_str());
      return 2;
    }
  }

  CheckSandbox sandbox;
  if (check_sandbox_choose(options.isolation, sandbox, error) == 0) {
    std::fprintf(stderr, "quibbit-check: %s\n", error.c_str());
    return 2;
  }

  const fs::path own = check_own_folder();
  CheckPlan plan;
  // The simulator is looked for next to this program and not on PATH, so the two come from the
  // same folder.
  plan.simulator = (own / (std::string("quibbit-sim") + kExe)).string();
  std::error_code ec;
  if (!fs::is_regular_file(plan.simulator, ec)) {
    std::fprintf(stderr, "quibbit-check: the simulator is not beside this program (%s)\n",
                 plan.simulator.c_str());
    return 2;
  }
  // Made absolute because a run may start in another folder, as a boxed one can.
  plan.challenge = fs::absolute(options.challenge, ec).string();
  plan.time_limit_s = challenge.time_limit;
  plan.margin_s = options.margin_s;
  // Lockstep where this simulator has it: the same programs then give the same verdicts.
  const std::string help = check_capture({plan.simulator, "--help"});
  // Features are recognised by their options in the help text. If the simulator prints nothing,
  // both flags are false and the check goes on without them.
  plan.lockstep = help.find("--speed") != std::string::npos;
  plan.sim_time_limit = help.find("--time-limit") != std::string::npos;
  plan.python = VANTLE_CHECK_PYTHON;
  plan.python_path = python_module_folder(own);
  plan.output_bytes = options.output_kb * 1024;

  fs::path runs_dir;
  bool temporary = false;
  // With a report the runs' folder lies inside it and is kept, so pictures can be linked relative
  // to the page. Without one, a folder with a clock-based name is made among the temporary files
  // and removed at the end.
  if (!options.report.empty()) {
    runs_dir = fs::path(options.report) / "runs";
    plan.runs_link = "runs";
  } else {
    runs_dir =
        fs::temp_directory_path(ec) /
        ("quibbit-check-" + std::to_string(std::hash<std::string>{}(std::to_string(
                                std::chrono::steady_clock::now().time_since_epoch().count()))));
    temporary = true;
  }
  fs::create_directories(runs_dir, ec);
  if (ec) {
    std::fprintf(stderr, "quibbit-check: cannot make the folder %s: %s\n",
                 runs_dir.string().c_str(), ec.message().c_str());
    return 2;
  }
  // Resolved after the folder is made, since canonical() fails on a path that does not exist.
  plan.runs_dir = fs::canonical(runs_dir, ec).string();
  // Pictures and verdicts of an earlier check must not pass for this one's.
  for (const auto& entry : fs::directory_iterator(plan.runs_dir, ec)) fs::remove(entry.path(), ec);

  // `runs` holds just what can be started, and `runnable` remembers where each came from. If the
  // second of three programs has a problem, `runnable` is {0, 2} and done[1] goes to outcomes[2].
  std::vector<CheckRun> runs;
  std::vector<std::size_t> runnable;
  std::vector<CheckOutcome> outcomes(options.programs.size());
  for (std::size_t k = 0; k < options.programs.size(); ++k) {
    std::string problem;
    CheckRun run = check_plan_run(plan, options.programs[k], k, problem);
    if (!problem.empty()) {
      // Recorded as a failed start, so the program still gets its line and its place in the
      // report.
      outcomes[k].start_error = problem;
      continue;
    }
    runs.push_back(std::move(run));
    runnable.push_back(k);
  }
  CheckLimits limits;
  // hardware_concurrency() may return 0 when the number is unknown, so at least one job is used.
  limits.jobs = options.jobs > 0
                    ? options.jobs
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  limits.memory_mb = options.memory_mb;
  limits.output_bytes = plan.output_bytes;
  // Outcomes come back in the order of `runs`, which the copy below relies on.
  const std::vector<CheckOutcome> done = check_run_all(runs, limits, sandbox);
  for (std::size_t k = 0; k < runnable.size(); ++k) outcomes[runnable[k]] = done[k];

  CheckReport report;
  report.challenge = challenge.name;
  report.challenge_file = options.challenge;
  report.isolation = sandbox.name;
  report.lockstep = plan.lockstep;
  std::size_t passed = 0;
  for (std::size_t k = 0; k < options.programs.size(); ++k) {
    // Judged after the runs are finished, and while the runs' folder still exists. Programs that
    // never started are judged here too.
    CheckSubmission s = check_plan_judge(plan, options.programs[k], k, outcomes[k]);
    passed += s.passed ? 1 : 0;
    if (s.passed) {
      std::printf("passed  %s (score %g of %g)\n", s.program.c_str(), s.score, s.worth);
    } else {
      std::printf("FAILED  %s: %s\n", s.program.c_str(), s.reason.c_str());
    }
    // Moved away last, as the lines above still read it.
    report.submissions.push_back(std::move(s));
  }
  std::printf("challenge %s: %zu of %zu passed (isolation: %s%s)\n", challenge.name.c_str(), passed,
              options.programs.size(), sandbox.name.c_str(), plan.lockstep ? ", in lockstep" : "");
  // Puts the results out before an error about the report can appear on stderr.
  std::fflush(stdout);
  if (!options.report.empty() && check_report_write(options.report, report, error) == 0) {
    std::fprintf(stderr, "quibbit-check: %s\n", error.c_str());
    return 2;
  }
  // Reached with a temporary folder whether programs passed or not; the early return above needs a
  // report, and then the folder is not temporary.
  if (temporary) fs::remove_all(runs_dir, ec);
  // Compared with the programs given, not with those that ran, so one that could not start counts
  // against a full pass.
  return passed == options.programs.size() ? 0 : 1;
}

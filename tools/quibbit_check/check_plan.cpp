// The simulator's command line for a submission, and the reasons a run failed, in words.
#include "tools/quibbit_check/check_plan.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vantle::check {
namespace {

namespace fs = std::filesystem;

// Files count from 1 while index counts from 0, so index 0 is "1.svg". check_plan_run passes this
// name to the simulator and check_plan_judge looks for it again, so both must get the same index.
std::string picture_name(std::size_t index) {
  return std::to_string(index + 1) + ".svg";
}

std::string verdict_name(std::size_t index) {
  return std::to_string(index + 1) + ".verdict.json";
}

// %g drops trailing zeros and keeps six significant digits: 70.0 gives "70" and 12.5 gives "12.5".
// The text serves both the command line and the messages.
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// Reads the simulator's verdict file; false if it is missing or not what was written.
bool read_verdict(const std::string& path, CheckSubmission& out, double& stopped_at) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // The false turns off parse exceptions; bad JSON comes back as a discarded value, which the next
  // line catches.
  const nlohmann::json verdict = nlohmann::json::parse(file, nullptr, false);
  if (verdict.is_discarded() || !verdict.is_object()) return false;
  // These fields are filled before the goals are checked, so a false return can leave passed set.
  // check_plan_judge clears it whenever this function fails.
  out.passed = verdict.value("passed", false);
  out.score = verdict.value("score", 0.0);
  out.worth = verdict.value("worth", 0.0);
  // A verdict without this field counts as not stopped.
  stopped_at = verdict.value("stopped_at_time_limit", 0.0);
  const auto goals = verdict.find("goals");
  if (goals == verdict.end() || !goals->is_array()) return false;
  for (const nlohmann::json& g : *goals) {
    if (!g.is_object()) return false;
    out.goals.push_back({g.value("name", std::string()), g.value("passed", false),
                         g.value("score", 0.0), g.value("worth", 0.0),
                         g.value("why", std::string())});
  }
  return true;
}

void add_reason(std::string& reason, const std::string& more) {
  if (!reason.empty()) reason += "; ";
  reason += more;
}

}  // namespace

// The comparison is case-sensitive: "run.PY" is treated as a program to start directly.
bool check_is_python(const std::string& program) {
  return fs::path(program).extension() == ".py";
}

// Builds the run without starting anything. problem is only written on failure, so the caller must
// pass it in empty; when it is set, the returned run is incomplete and must not be started.
CheckRun check_plan_run(const CheckPlan& plan, const std::string& program, std::size_t index,
                        std::string& problem) {
  CheckRun run;
  std::error_code ec;
  const fs::path path = fs::absolute(program, ec);
  // A folder is refused here too, while a link to a regular file is accepted.
  if (ec || !fs::is_regular_file(path, ec)) {
    problem = "no such program";
    return run;
  }
  // The simulator is the command and the submission is its argument. The picture and verdict paths
  // lie in runs_dir, which is made writable below.
  run.command = {plan.simulator, "--quiet",
                 "--challenge",  plan.challenge,
                 "--svg",        (fs::path(plan.runs_dir) / picture_name(index)).string(),
                 "--verdict",    (fs::path(plan.runs_dir) / verdict_name(index)).string()};
  if (plan.lockstep) run.command.insert(run.command.end(), {"--speed", "max"});
  // In lockstep a program that waits in a loop would use up its real time in simulated hours:
  // its simulator ends it at the same limit in simulated time.
  if (plan.sim_time_limit) {
    // With a limit of 60 and a margin of 10 this adds "--time-limit 70", the same sum that
    // real_limit_s gets in real seconds.
    run.command.insert(run.command.end(),
                       {"--time-limit", seconds(plan.time_limit_s + plan.margin_s)});
  }
  // Ends the simulator's own options, so what follows is the submission's command.
  run.command.push_back("--");
  if (check_is_python(program)) {
    if (plan.python_path.empty()) {
      problem = "a Python script, but the vantle module for Python was not found";
      return run;
    }
    run.command.insert(run.command.end(), {plan.python, path.string()});
    // The first entry lets the script import the vantle module. The second stops Python writing
    // bytecode files, as the script's folder is listed only as readable.
    run.environment = {"PYTHONPATH=" + plan.python_path, "PYTHONDONTWRITEBYTECODE=1"};
    run.readable.push_back(plan.python_path);
    // The script's whole folder is listed, so it can import modules that lie beside it; a program
    // that is not a script gets only its own file.
    run.readable.push_back(path.parent_path().string());
  } else {
    run.command.push_back(path.string());
    run.readable.push_back(path.string());
  }
  // The simulator's folder, read-only: a submission may be a script that runs the programs
  // installed beside it (run-example), wherever that folder is.
  run.readable.push_back(fs::path(plan.simulator).parent_path().string());
  run.readable.push_back(plan.challenge);
  run.writable.push_back(plan.runs_dir);
  run.real_limit_s = plan.time_limit_s + plan.margin_s;
  return run;
}

// Combines how the process ended with what the verdict says. A result is passed exactly when its
// reason is empty, and the code below keeps that rule on every path.
CheckSubmission check_plan_judge(const CheckPlan& plan, const std::string& program,
                                 std::size_t index, const CheckOutcome& outcome) {
  CheckSubmission s;
  s.program = program;
  s.output = outcome.output;
  double stopped_at = 0.0;
  const bool judged =
      read_verdict((fs::path(plan.runs_dir) / verdict_name(index)).string(), s, stopped_at);
  std::error_code ec;
  // A picture is linked only if the run left one; an empty runs_link turns the links off.
  if (!plan.runs_link.empty() &&
      fs::is_regular_file(fs::path(plan.runs_dir) / picture_name(index), ec)) {
    s.picture = plan.runs_link + "/" + picture_name(index);
  }
  std::string reason;
  // The first match wins, so the order matters: a run stopped for its output or its time is
  // described by that cause, whatever signal or exit status it also ended with.
  if (!outcome.started) {
    add_reason(reason, "could not be started: " + outcome.start_error);
  } else if (outcome.flooded) {
    add_reason(reason, "printed more than " + std::to_string(plan.output_bytes / 1024) +
                           " KB and was stopped");
  } else if (stopped_at > 0.0) {
    add_reason(reason, "still running after " + seconds(plan.time_limit_s + plan.margin_s) +
                           " s of simulated time (the challenge's " + seconds(plan.time_limit_s) +
                           " s and a margin) and was stopped");
  } else if (outcome.timed_out) {
    add_reason(reason, "still running after " + seconds(plan.time_limit_s + plan.margin_s) +
                           " s (the challenge's " + seconds(plan.time_limit_s) +
                           " s and a margin) and was stopped");
  } else if (outcome.signal != 0) {
    // This is the signal that ended the simulator itself; a crash reported through its exit status
    // is handled further down.
    add_reason(reason, "its simulator was ended by " + check_signal_name(outcome.signal));
  } else if (outcome.exit_code == 127 && !judged) {
    // 127 is the shell's status for a command not found. If there is a verdict the simulator did
    // run, and 127 is reported as an ordinary status below.
    add_reason(reason, "could not be run");
  } else if (outcome.exit_code > 128 && outcome.exit_code < 128 + 65) {
    // Follows the shell convention of 128 plus the signal number: 139 gives signal 11. The range
    // covers signals 1 to 64, so 193 is reported as a plain status.
    add_reason(reason, "crashed (" + check_signal_name(outcome.exit_code - 128) + ")");
  } else if (outcome.exit_code != 0) {
    add_reason(reason, "ended with status " + std::to_string(outcome.exit_code));
  }
  // Stands outside the chain, so it is added to any reason found above and also fails a run that
  // otherwise ended well.
  if (outcome.escaped > 0) {
    add_reason(reason, "left " + std::to_string(outcome.escaped) +
                           (outcome.escaped == 1 ? " process" : " processes") +
                           " running outside its process group");
  }
  if (!judged) {
    s.passed = false;
    // The general message is used only when nothing more exact is known.
    if (reason.empty()) add_reason(reason, "the simulator gave no verdict");
  } else if (!s.passed) {
    std::string missed;
    for (const CheckGoal& g : s.goals) {
      if (g.passed) continue;
      if (!missed.empty()) missed += ", ";
      missed += g.name;
    }
    add_reason(reason, "goals not met: " + missed);
  }
  // A reason overrules a passing verdict: a run that met its goals but ended with status 3 still
  // fails.
  if (!reason.empty()) s.passed = false;
  s.reason = reason;
  return s;
}

}  // namespace vantle::check

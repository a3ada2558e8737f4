// How a submission is run (the simulator's command line and what it may touch) and how its
// outcome and verdict become a result.
#pragma once

#include <string>

#include "tools/quibbit_check/check_run.hpp"
#include "tools/quibbit_check/check_submission.hpp"

namespace vantle::check {

struct CheckPlan {
  std::string simulator;      // quibbit-sim
  std::string challenge;      // the challenge file, absolute
  double time_limit_s = 0.0;  // the challenge's limit of simulated time
  double margin_s = 10.0;
  bool lockstep = false;        // the simulator takes --speed max
  bool sim_time_limit = false;  // the simulator takes --time-limit
  std::string python;           // the interpreter for .py submissions
  std::string python_path;      // where its vantle module is; "" if not found
  std::string runs_dir;         // where pictures and verdicts go
  std::string runs_link;        // the same folder as the report links it ("runs")
  long output_bytes = 0;
};

bool check_is_python(const std::string& program);

// The run of submission number `index`; `problem` is set when it cannot be run at all.
CheckRun check_plan_run(const CheckPlan& plan, const std::string& program, std::size_t index,
                        std::string& problem);

// The result of that run.
CheckSubmission check_plan_judge(const CheckPlan& plan, const std::string& program,
                                 std::size_t index, const CheckOutcome& outcome);

}  // namespace vantle::check

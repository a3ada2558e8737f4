// Running untrusted programs side by side, each in a box of its own: its own process group (and,
// where bubblewrap works, its own process, network and /tmp namespace; on Windows a job object),
// limits on real time, memory, processes and output, and nothing it started left running after.
#pragma once

#include <string>
#include <vector>

#include "tools/quibbit_check/check_options.hpp"

namespace vantle::check {

// One run: a command and what it needs of the file system.
struct CheckRun {
  std::vector<std::string> command;      // the program and its arguments
  std::vector<std::string> environment;  // NAME=VALUE added to ours
  std::vector<std::string> writable;     // folders the run writes into
  std::vector<std::string> readable;     // files and folders it reads (kept visible in a box)
  double real_limit_s = 60.0;            // real seconds before it is stopped
};

struct CheckLimits {
  int jobs = 1;
  long memory_mb = 0;  // 0: no limit
  long output_bytes = 1 << 20;
};

// What became of a run.
struct CheckOutcome {
  bool started = false;
  std::string start_error;  // why it could not start
  int exit_code = -1;       // its status when it ended by itself
  int signal = 0;           // the signal that ended it, if one did
  bool timed_out = false;   // stopped at its real-time limit
  bool flooded = false;     // stopped for printing more than the limit
  int escaped = 0;          // processes found running outside its process group afterwards
  std::string output;       // what it printed, up to the limit
};

// The box runs are put in. `name` says which, for the reports.
struct CheckSandbox {
  bool bwrap = false;
  std::string bwrap_path;
  std::string name;
};

// Finds the box to use: bubblewrap when wanted and it starts here, else process groups (or, on
// Windows, job objects). 0 with `error` set when bubblewrap was demanded and cannot run.
int check_sandbox_choose(CheckIsolation wanted, CheckSandbox& out, std::string& error);

// Runs every run, `limits.jobs` at a time; outcomes in the order of `runs`.
std::vector<CheckOutcome> check_run_all(const std::vector<CheckRun>& runs,
                                        const CheckLimits& limits, const CheckSandbox& sandbox);

// The folder this program is in ("" if unknown), and what a command prints (for --help).
std::string check_own_folder();
std::string check_capture(const std::vector<std::string>& command);

// The name of a signal, for a reason ("SIGSEGV").
std::string check_signal_name(int signal);

}  // namespace vantle::check

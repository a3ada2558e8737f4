// Command line of quibbit-check:
//   quibbit-check [--report DIR] [--jobs N] [--memory MB] [--margin S] [--output KB]
//                 [--isolation auto|bwrap|group] CHALLENGE PROGRAM...
#pragma once

#include <string>
#include <vector>

namespace vantle::check {

enum class CheckIsolation {
  kAuto,   // bubblewrap where it starts, else process groups
  kBwrap,  // bubblewrap or nothing runs
  kGroup,  // process groups and limits alone
};

struct CheckOptions {
  std::string challenge;
  std::vector<std::string> programs;
  std::string report;      // "" writes no report
  int jobs = 0;            // 0: as many as the computer has cores
  long memory_mb = 2048;   // address space of each process; 0 for no limit
  double margin_s = 10.0;  // real time beyond the challenge's limit before a run is ended
  long output_kb = 1024;   // what a run may print before it is ended as a flood
  CheckIsolation isolation = CheckIsolation::kAuto;
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Returns 1, or 0 with `error` set.
int check_parse(const std::vector<std::string>& args, CheckOptions& out, std::string& error);

std::string check_usage_line();
std::string check_usage();

}  // namespace vantle::check

// Command line of quibbit-sim:
//   quibbit-sim [--robots N] [--world NAME|FILE] [--challenge FILE] [--svg FILE] [--wav FILE]
//   [--trace FILE] [--verdict FILE] [--log | --quiet] [--view | --view-port N]
//   [--speed F | --speed max] [--paused] [--keys] [--time-limit S] [-- PROGRAM ARGS...],
//   quibbit-sim --help, quibbit-sim --version
// and the hidden --announce-base DIR, which announces the ports under DIR instead of
// /tmp/vantle-<uid> (for tests that must not meet other simulators).
#pragma once

#include <string>
#include <vector>

namespace vantle::sim {

enum class SimProgramOutput {
  kAuto,   // live status lines on a terminal, else one log line per change
  kLog,    // one log line per change
  kQuiet,  // only the port lines
};

struct SimProgramOptions {
  int robots = 1;
  std::string world = "board";
  std::string svg;            // "" draws no picture
  std::string wav;            // "" records no sound
  std::string trace;          // "" writes no trace
  std::string challenge;      // "" judges nothing
  std::string verdict;        // "" writes the challenge's verdict to no file
  std::string announce_base;  // "" for the default directory
  SimProgramOutput output = SimProgramOutput::kAuto;
  int view_port = -1;           // -1 no live page, 0 any free port, else that port
  unsigned speed_milli = 1000;  // simulated time per real time, in thousandths
  bool lockstep = false;        // --speed max
  bool paused = false;
  bool keys = false;
  double time_limit =
      0.0;  // --time-limit: simulated seconds after which the program is ended  // --keys: the time
            // keys come from this terminal, the program reads nothing
  std::vector<std::string> program;  // what follows "--"; empty runs until interrupted
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Returns 1, or 0 with `error` set.
int sim_program_parse(const std::vector<std::string>& args, SimProgramOptions& out,
                      std::string& error);

// The whole help text, and its first line alone (what a usage error shows).
std::string sim_program_usage();
std::string sim_program_usage_line();

}  // namespace vantle::sim

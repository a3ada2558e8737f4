// quibbit-sim: starts one virtual bridge per robot of a world, announces the bridges for
// discovery, shows what the robots do, optionally runs a program against them and exits with
// its status, and draws the run into an SVG file at the end.
// The program it runs and the interrupts: see sim_program_process.hpp.
#pragma once

#include "sim/program/sim_program_options.hpp"

namespace vantle::sim {

// Exit status: the program's (128 + signal number if a signal ended it, 127 if it could not
// be started or was not found before the run); without a program 0; 1 when the bridges could not
// be started, 2 for a usage error.
int sim_program_run(const SimProgramOptions& options);

int sim_program_main(int argc, char** argv);

}  // namespace vantle::sim

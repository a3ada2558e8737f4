// quibbit-sim: starts one virtual bridge per robot of a world, announces the bridges for
// discovery, shows what the robots do, optionally runs a program against them and exits with
// its status, and draws the run into an SVG file at the end.
//
// Signals: SIGINT and SIGTERM are taken by the simulator itself. While a program runs, an
// interrupt typed at the terminal already reaches the program (same process group), so it is
// not sent again; an interrupt sent to the simulator alone (kill -INT) is passed on, and so is
// SIGTERM. The simulator ends when the program has ended; a third interrupt kills the program.
// Without a program the first SIGINT or SIGTERM ends the simulator. Either way the
// announcements are withdrawn and nothing else is removed.
#pragma once

#include "sim/sim_program_options.hpp"

namespace vantle::sim {

// Exit status: the program's (128 + signal number if a signal ended it, 127 if it could not
// be started); without a program 0; 1 when the bridges could not be started, 2 for a usage
// error.
int sim_program_run(const SimProgramOptions& options);

int sim_program_main(int argc, char** argv);

}  // namespace vantle::sim

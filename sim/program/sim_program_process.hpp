// The platform's part of a quibbit-sim run: the interrupts that end it and the program it runs.
// POSIX (posix/sim_program_process.cpp): SIGINT and SIGTERM are taken by the simulator itself.
// While a program runs, an interrupt typed at the terminal already reaches the program (same
// process group), so it is not sent again; an interrupt sent to the simulator alone (kill -INT)
// is passed on, and so is SIGTERM. The program's output goes through a pseudo-terminal when the
// simulator's own is not a terminal, so that it comes line by line.
// Windows (windows/sim_program_process.cpp): Ctrl+C, Ctrl+Break and closing the console are
// taken by the simulator; Ctrl+C typed at the console reaches the program in it too. The
// program runs in a job that ends it with the simulator, however the simulator ends.
// Either way the simulator ends when the program has ended, a third interrupt ends the program,
// and without a program the first interrupt ends the run.
#pragma once

#include <string>
#include <vector>

namespace vantle::sim {

class SimProgramProcess {
 public:
  // Takes the interrupts from here on: threads started later leave them to this object.
  SimProgramProcess();
  ~SimProgramProcess();  // gives them back
  SimProgramProcess(const SimProgramProcess&) = delete;
  SimProgramProcess& operator=(const SimProgramProcess&) = delete;

  // Runs `program` (searched for on the PATH) with VANTLE_SIM_PORTS naming `own_entries`, the
  // simulator's announced ports, in robot order, and QUIBBIT_SIM_ROBOTS their count, in place of
  // whatever an outer simulator set; waits for it to end. Its exit status (on POSIX 128 + the
  // signal's number when a signal ended it); 127 when it could not be run, 1 when it could not
  // be started. Without a program: waits for an interrupt and gives 0. `clock` names the shared
  // clock record in the program's VANTLE_SIM_CLOCK ("" leaves the variable out, so the program
  // keeps real time).
  int run(const std::vector<std::string>& program, const std::vector<std::string>& own_entries,
          const std::string& clock = {});

  // Ends the program as a SIGTERM would (POSIX: sent to the simulator and passed on; Windows:
  // the program is terminated); from any thread, while run() waits.
  static void end_program();

  // Gives the program the null device as standard input: the terminal's keys are the
  // simulator's (--keys).
  void set_input_closed(bool closed) { input_closed_ = closed; }

  // Whether the simulator's standard input is a terminal, where a user can end it.
  static bool interactive();

  // This process's id, for names and addresses that differ between simulators.
  static unsigned id();

 private:
  bool input_closed_ = false;
};

}  // namespace vantle::sim

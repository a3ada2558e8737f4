// The time keys on the simulator's own terminal (`quibbit-sim --keys`): space pauses and goes
// on, . takes one step, + and - change the speed, as on the live page. The terminal is the
// simulator's for the run (POSIX: no echo, a key at a time, Ctrl+C still an interrupt; Windows:
// the console's key events), and the program reads nothing from it.
#pragma once

#include <string>
#include <thread>

#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

// The control a key stands for ("toggle", "step", "faster", "slower"), or null.
const char* sim_program_key_action(char key);

// What the status line says of the keys.
inline constexpr char kSimProgramKeysLegend[] = "keys: space pause/go on, . step, + - speed";

class SimProgramKeys {
 public:
  explicit SimProgramKeys(SimClock& clock) : clock_(clock) {}
  ~SimProgramKeys() { stop(); }
  SimProgramKeys(const SimProgramKeys&) = delete;
  SimProgramKeys& operator=(const SimProgramKeys&) = delete;

  // Takes the terminal and starts reading keys; false with `why` when standard input is not a
  // terminal or cannot be set up.
  bool start(std::string& why);
  // Stops reading and gives the terminal back as it was.
  void stop();

 private:
  void run();
  void press(char key);

  SimClock& clock_;
  std::thread thread_;
  struct Saved;
  Saved* saved_ = nullptr;  // the terminal's settings and the stop signal, while started
};

}  // namespace vantle::sim

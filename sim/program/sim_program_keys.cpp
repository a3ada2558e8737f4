// The keys' meaning, the same on every system and on the live page.
#include "sim/program/sim_program_keys.hpp"

#include "sim/clock/sim_clock_control.hpp"

namespace vantle::sim {

const char* sim_program_key_action(char key) {
  switch (key) {
    case ' ':
      return "toggle";
    case '.':
      return "step";
    case '+':
    case '=':
      return "faster";
    case '-':
      return "slower";
    default:
      return nullptr;
  }
}

void SimProgramKeys::press(char key) {
  const char* action = sim_program_key_action(key);
  if (action == nullptr) return;
  // A key that cannot act now (a step while running, the last rung) does nothing.
  std::string ignored;
  sim_clock_control(clock_, action, ignored);
}

}  // namespace vantle::sim

// The time controls on a clock.
#include "sim/clock/sim_clock_control.hpp"

#include <iterator>

namespace vantle::sim {
namespace {

constexpr std::string_view kActions[] = {"pause", "resume", "toggle", "step", "faster", "slower"};

// The next rung above (or below) `rate`; 0 when there is none.
uint32_t next_rung(uint32_t rate, bool up) {
  if (up) {
    for (const uint32_t rung : kSimSpeedRungs) {
      if (rung > rate) return rung;
    }
    return 0;
  }
  for (auto it = std::rbegin(kSimSpeedRungs); it != std::rend(kSimSpeedRungs); ++it) {
    if (*it < rate) return *it;
  }
  return 0;
}

}  // namespace

bool sim_clock_control_known(std::string_view action) {
  for (const std::string_view known : kActions) {
    if (known == action) return true;
  }
  return false;
}

int sim_clock_control(SimClock& clock, std::string_view action, std::string& error) {
  if (!sim_clock_control_known(action)) {
    error = "unknown time control";
    return 0;
  }
  if (clock.forced_real()) {
    // Such a program keeps real time whatever is asked: it could neither pause nor keep up.
    error = "a program started apart holds a robot: time runs at real rate";
    return 0;
  }
  if (action == "toggle") action = clock.paused() ? "resume" : "pause";
  if (action == "pause" || action == "resume") {
    clock.set_paused(action == "pause");
    return 1;
  }
  if (action == "step") {
    if (!clock.paused()) {
      error = "a single step is taken while paused";
      return 0;
    }
    clock.step();
    return 1;
  }
  if (clock.lockstep()) {
    error = "the run goes as fast as the program allows (speed max)";
    return 0;
  }
  const uint32_t rung = next_rung(clock.rate_milli(), action == "faster");
  if (rung == 0) {
    error = action == "faster" ? "the speed is at its highest" : "the speed is at its lowest";
    return 0;
  }
  clock.set_rate_milli(rung);
  return 1;
}

}  // namespace vantle::sim

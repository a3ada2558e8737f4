// The run's time controls, the same from the live page and from the simulator's own terminal:
// pause, resume, pause-or-resume, a single step, and the speed one rung faster or slower.
#pragma once

#include <string>
#include <string_view>

#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

// The rungs of `faster` and `slower`, in thousandths of real time.
inline constexpr uint32_t kSimSpeedRungs[] = {100, 250, 500, 1000, 2000, 4000, 10000, 20000};

// Whether `action` names a control: pause, resume, toggle, step, faster, slower.
bool sim_clock_control_known(std::string_view action);

// Does `action` on `clock`. Returns 1, or 0 with `error` saying in words why not (unknown, a
// program started apart holds a robot, a step while running, no faster or slower rung).
int sim_clock_control(SimClock& clock, std::string_view action, std::string& error);

}  // namespace vantle::sim

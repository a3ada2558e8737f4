// How quibbit-sim tells the program it runs which announced ports are its own: the entry names,
// in robot order, in one environment variable. The library lists those ports first.
#pragma once

#include <string>
#include <vector>

namespace vantle::sim {

inline constexpr char kOwnPortsVariable[] = "VANTLE_SIM_PORTS";
// How the user's shell sets the variable for programs started from it.
#ifdef _WIN32
inline constexpr char kSetVariableCommand[] = "set";
#else
inline constexpr char kSetVariableCommand[] = "export";
#endif
// The number of the simulator's robots, for programs that want to know.
inline constexpr char kRobotCountVariable[] = "QUIBBIT_SIM_ROBOTS";

// The variable's value: the names joined by ':'.
inline std::string own_ports_value(const std::vector<std::string>& entries) {
  std::string value;
  for (std::size_t k = 0; k < entries.size(); ++k) value += (k > 0 ? ":" : "") + entries[k];
  return value;
}

}  // namespace vantle::sim

// The simulated robots' ports that running simulators announce, with the names they announce
// them under, so that "run-example scan" can say which listed port is which simulated robot.
#pragma once

#include <string>
#include <vector>

namespace vantle::tools {

struct AnnouncedPort {
  std::string port;  // what the port list shows (a device path)
  std::string name;  // the announcement's name (quibbit-sim-<process>-<robot>)
};

// Live announcements in name order; empty where the port list names the robots itself (Windows,
// whose pipe names hold the announcement's name).
std::vector<AnnouncedPort> announced_ports();

}  // namespace vantle::tools

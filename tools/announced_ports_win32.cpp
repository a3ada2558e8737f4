// On Windows a simulated robot's pipe is named after its announcement, so the port list already
// says which robot each is.
#include "announced_ports.hpp"

namespace vantle::tools {

std::vector<AnnouncedPort> announced_ports() {
  return {};
}

}  // namespace vantle::tools

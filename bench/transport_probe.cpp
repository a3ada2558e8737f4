// How long the connector takes to probe one port: a port that sends nothing, a bridge without
// a robot, and a bridge with a robot (probe plus a small handshake), each on the virtual bridge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/transport/connector.hpp"

namespace {

using vantle::Connector;
using vantle::Serial;

// Sends the three-byte request up to ten times and stops at the first reply for which the read
// returns more than 0, so a lost reply costs one more attempt, not the connection.
int32_t handshake(Connector* connector, Serial* serial) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    vantle::_serial_write(serial, "FF\r", 3);
    if (vantle::_connector_read_packet(connector, serial, "FF") > 0) {
      vantle::_connector_set_connection_state(connector, vantle::CONNECTION_STATE_CONNECTED);
      return vantle::CONNECTOR_RESULT_CONNECTED;
    }
  }
  return vantle::CONNECTOR_RESULT_NO_BRIDGE;
}

// Starts one bridge for all runs but a fresh connector for each, so no run inherits connection
// state from the one before. runs must be at least 1: front() and back() need a sample.
void measure(const char* what, vantle::sim::BridgeMode mode, int runs) {
  vantle::sim::BridgeOptions options;
  options.mode = mode;
  vantle::sim::VirtualBridge bridge(options);
  if (bridge.start() != 1) {
    std::fprintf(stderr, "%s: could not start the virtual bridge\n", what);
    return;
  }
  std::vector<double> ms;
  int32_t result = 0;
  for (int i = 0; i < runs; ++i) {
    Connector* connector = vantle::_connector_create("Quibbit", 0, 54, '\r');
    // Must be set before the port is opened, since opening is the step being timed.
    connector->check_connection = handshake;
    const auto start = std::chrono::steady_clock::now();
    result = vantle::_connector_open_port(connector, bridge.port_name().c_str(), 115200, 3);
    const auto end = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    vantle::_connector_dispose(connector);
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (const double m : ms) sum += m;
  // For five runs the median is sorted index 2; an even count would give the upper middle value.
  // The result shown is the last run's.
  std::fprintf(stderr, "%-24s result %d  min %7.1f ms  median %7.1f ms  max %7.1f ms  (%d runs)\n",
               what, result, ms.front(), ms[ms.size() / 2], ms.back(), runs);
}

}  // namespace

int main() {
  measure("silent port", vantle::sim::BridgeMode::Silent, 5);
  measure("bridge without robot", vantle::sim::BridgeMode::NoRobot, 5);
  measure("bridge with robot", vantle::sim::BridgeMode::Robot, 5);
  return 0;
}

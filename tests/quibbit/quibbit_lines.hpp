// Lines for the Quibbit driver tests: sensory lines patched at fixed positions and the encoder's
// output as text. The robots they go through come from the test-support kit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/local_quibbit.hpp"
#include "support/poll.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_motoring.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/quibbit/quibbit_sensory.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace vantle::test {

// The motoring line the encoder builds from the record now (54 characters).
inline std::string encode(QuibbitRobot* robot) {
  _quibbit_encode_motoring_packet(robot);
  return std::string(robot->packet, QUIBBIT_MOTORING_LENGTH);
}

// A well-formed sensory line: signal C0, proximity 10/20, floor 30/40, acceleration 1/2/3,
// selector 00 with light 0123, inputs 05/06, line-tracer byte 00, address 0123456789AB.
inline constexpr char kSensoryLine[] = "000000C010203040000100020003000123050600-0123456789AB\r";
static_assert(sizeof kSensoryLine - 1 == 54);

// kSensoryLine with the given texts written over it from the given positions.
inline std::string sensory_line(const std::vector<std::pair<int, std::string>>& patches = {}) {
  std::string line = kSensoryLine;
  for (const auto& [position, text] : patches) line.replace(position, text.size(), text);
  return line;
}

}  // namespace vantle::test

// Helpers for the Quibbit driver tests: a robot record built without group, runner, thread or
// port, sensory lines patched at fixed positions, the encoder's output as text, and a deadline
// poll.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/poll.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_motoring.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/quibbit/quibbit_sensory.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace vantle::testing {

// A Quibbit record as creation builds it, but in no group or runner and with no I/O thread.
// Its Connector (if a test gives it one) is released with it.
class LocalQuibbit {
 public:
  LocalQuibbit() : robot_(new QuibbitRobot()) { init_result_ = _quibbit_init(robot_, 0); }
  ~LocalQuibbit() {
    _robot_dispose(robot_);
    delete robot_;
  }
  LocalQuibbit(const LocalQuibbit&) = delete;
  LocalQuibbit& operator=(const LocalQuibbit&) = delete;

  QuibbitRobot* get() const { return robot_; }
  QuibbitRobot* operator->() const { return robot_; }
  int32_t init_result() const { return init_result_; }
  Device* device(int32_t index) const { return robot_->devices[index]; }

 private:
  QuibbitRobot* robot_;
  int32_t init_result_ = 0;
};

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

// Waits on other threads with a deadline.
using support::poll_until;

}  // namespace vantle::testing

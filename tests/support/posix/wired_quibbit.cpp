/*
 * Connects a Quibbit record to a pseudo-terminal and splits what the robot writes into lines. The
 * constructor sets ok_ only after its last step, so a failure on the way leaves it false.
 */
#include "support/posix/wired_quibbit.hpp"

#include <unistd.h>

#include "support/poll.hpp"
#include "vantle/transport/serial.hpp"

namespace vantle::test {

WiredQuibbit::WiredQuibbit() {
  if (!pty_.ok() || !pty_.set_raw() || !pty_.set_nonblocking()) return;
  Serial* serial = _serial_create();
  if (_serial_open(serial, pty_.slave_path().c_str(), 115200, 3) != 1) {
    // No Connector holds the Serial yet, so it is disposed of here.
    _serial_dispose(serial);
    return;
  }
  Connector* connector = _connector_create("Quibbit", 0, 54, '\r');
  connector->check_connection = nullptr;
  connector->serial = serial;
  _connector_set_address(connector, "0123456789AB");
  _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
  robot_->connector.store(connector);
  ok_ = true;
}

const std::vector<std::string>& WiredQuibbit::lines() {
  char buffer[512];
  ssize_t n;
  // The master is non-blocking, so read fails and ends the loop once nothing is waiting.
  while ((n = ::read(pty_.master(), buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      // A partial line is kept between calls: "ab" and later "c\r" give one line, "abc\r".
      pending_ += buffer[i];
      if (buffer[i] == '\r') {
        lines_.push_back(pending_);
        pending_.clear();
      }
    }
  }
  return lines_;
}

bool WiredQuibbit::wait_for_lines(std::size_t count, std::chrono::milliseconds limit) {
  return poll_until([&] { return lines().size() >= count; }, limit);
}

}  // namespace vantle::test

// A Quibbit record wired to a pseudo-terminal that the test drives by hand: its Connector holds an
// open Serial on the slave end and counts as connected, while the test writes sensory lines into
// the master end and reads back what the robot wrote. Nothing else talks on the line, so every
// line the robot writes is an answer to a line the test fed.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "quibbit/quibbit_test_support.hpp"
#include "vantle/transport/connector.hpp"
#include "vantle/transport/serial.hpp"

namespace vantle::testing {

class WiredQuibbit {
 public:
  WiredQuibbit() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    termios tio{};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0 || ::tcgetattr(master_, &tio) != 0) {
      return;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(master_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    Serial* serial = _serial_create();
    if (_serial_open(serial, name, 115200, 3) != 1) {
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
  ~WiredQuibbit() {
    if (master_ >= 0) ::close(master_);
  }
  WiredQuibbit(const WiredQuibbit&) = delete;
  WiredQuibbit& operator=(const WiredQuibbit&) = delete;

  bool ok() const { return ok_; }
  QuibbitRobot* get() const { return robot_.get(); }
  Connector* connector() const { return robot_->connector.load(); }

  bool feed(const std::string& bytes) const {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Complete lines the robot has written so far (CR included), in order.
  const std::vector<std::string>& lines() {
    char buffer[512];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        pending_ += buffer[i];
        if (buffer[i] == '\r') {
          lines_.push_back(pending_);
          pending_.clear();
        }
      }
    }
    return lines_;
  }

  // Polls until the robot has written at least `count` lines.
  bool wait_for_lines(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return poll_until([&] { return lines().size() >= count; }, limit);
  }

 private:
  LocalQuibbit robot_;
  int master_ = -1;
  bool ok_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace vantle::testing

// A Quibbit record wired to a pseudo-terminal that the test drives by hand: its Connector holds an
// open Serial on the slave end and counts as connected, while the test writes sensory lines into
// the master end and reads back what the robot wrote. Nothing else talks on the line, so every
// line the robot writes is an answer to a line the test fed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/local_quibbit.hpp"
#include "support/posix/pty_pair.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle::test {

class WiredQuibbit {
 public:
  WiredQuibbit();
  WiredQuibbit(const WiredQuibbit&) = delete;
  WiredQuibbit& operator=(const WiredQuibbit&) = delete;

  bool ok() const { return ok_; }
  QuibbitRobot* get() const { return robot_.get(); }
  Connector* connector() const { return robot_->connector.load(); }

  bool feed(const std::string& bytes) const { return pty_.write_all(bytes); }

  // Complete lines the robot has written so far (CR included), in order.
  const std::vector<std::string>& lines();

  // Polls until the robot has written at least `count` lines.
  bool wait_for_lines(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  LocalQuibbit robot_;
  PtyPair pty_;
  bool ok_ = false;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace vantle::test

// A Quibbit record as creation builds it (the library's own initialisation), but in no group or
// runner and with no I/O thread. Its Connector (if a test gives it one) is released with it.
#pragma once

#include <cstdint>

#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"

namespace vantle::test {

class LocalQuibbit {
 public:
  LocalQuibbit();
  ~LocalQuibbit();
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

}  // namespace vantle::test

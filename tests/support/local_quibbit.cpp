/*
 * Creates a Quibbit record on the heap, keeps the initialisation's result, and disposes of the
 * record before deleting it.
 */
#include "support/local_quibbit.hpp"

#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace vantle::test {

LocalQuibbit::LocalQuibbit() : robot_(new QuibbitRobot()) {
  init_result_ = _quibbit_init(robot_, 0);
}

LocalQuibbit::~LocalQuibbit() {
  _robot_dispose(robot_);
  delete robot_;
}

}  // namespace vantle::test

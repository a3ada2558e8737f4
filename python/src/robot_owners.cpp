// The serial of the Python object that each slot's robot belongs to.
#include "robot_owners.hpp"

#include <array>

#include "vantle/quibbit/quibbit_handles.hpp"

namespace vantle::python {

namespace {

// 0: no object's robot is in the slot.
std::array<uint64_t, QUIBBIT_SLOT_COUNT> owners{};
uint64_t last_serial = 0;

bool in_range(int32_t slot) {
  return slot >= 0 && slot < QUIBBIT_SLOT_COUNT;
}

}  // namespace

uint64_t robot_owner_bind(int32_t slot) {
  const uint64_t serial = ++last_serial;
  if (in_range(slot)) owners[static_cast<std::size_t>(slot)] = serial;
  return serial;
}

bool robot_owner_is(int32_t slot, uint64_t serial) {
  return in_range(slot) && owners[static_cast<std::size_t>(slot)] == serial;
}

void robot_owner_release(int32_t slot) {
  if (in_range(slot)) owners[static_cast<std::size_t>(slot)] = 0;
}

void robot_owners_release_all() {
  owners.fill(0);
}

}  // namespace vantle::python

// Which Python Quibbit object each slot's robot belongs to. A Quibbit object stands for the one
// robot it was made for, while the library's handle only names a slot, which dispose_all lets
// the next robot take. Each object gets a serial at its creation; a slot records the serial of
// its robot's object until that robot is disposed, and an object whose serial no longer matches
// acts as on an absent robot. Read and changed with the GIL held, so that a member call checks
// and acts in one step.
#pragma once

#include <cstdint>

namespace vantle::python {

// Records a new object for the robot just created in `slot` and returns its serial (never 0).
uint64_t robot_owner_bind(int32_t slot);

// Whether the robot in `slot` is still the one of the object with this serial.
bool robot_owner_is(int32_t slot, uint64_t serial);

// The robot of `slot` is being disposed: no object stands for it any more.
void robot_owner_release(int32_t slot);

// dispose_all(): no object stands for any robot any more.
void robot_owners_release_all();

}  // namespace vantle::python

// A Quibbit without a link: the record as the library's own initialisation makes it (its 27
// devices from the device table, field values, name and packet), joined to group 0 at the next
// slot and to the runner, but with no Connector and no I/O thread. Its hooks latch event flags,
// reset and dispose as a real robot's do. Commands and evaluators run on it as on a real robot;
// sensor values are put straight into its devices. dispose_all (or its dispose hook) releases it.
//
// A test may give it a per-cycle script, run by the runner at the start of each cycle before the
// sensory event flags are latched, to play the robot's side cycle by cycle, and may record every
// write into its motoring devices, in order, with bare_record_writes (see write_journal.hpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "support/poll.hpp"
#include "support/write_journal.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"

namespace vantle::test {

struct BareQuibbit;
using CycleScript = void (*)(BareQuibbit* robot, int32_t cycle);

struct BareQuibbit : QuibbitRobot {
  std::atomic<CycleScript> script{nullptr};
  // Cycles the runner has run on this robot.
  std::atomic<int32_t> cycles{0};
  // Free for the script's own use.
  std::atomic<int32_t> scratch{0};
};

// Makes a bare Quibbit at the next slot of group 0 (its index) and adds it to the runner, which
// is not started here.
BareQuibbit* bare_quibbit_create();

// What the runner's sensory latch does: the event flags of devices 16 to 26.
void bare_latch_sensory(Robot* robot);

// Puts a sensor value as the decoder does (no clamping, event pending).
void bare_put(Robot* robot, int32_t index, int32_t value);
void bare_put_floor(Robot* robot, int32_t left, int32_t right);

int32_t bare_read(Robot* robot, int32_t index);
float bare_read_float(Robot* robot, int32_t index);
int32_t bare_written(Robot* robot, int32_t index);
inline Device* bare_device(Robot* robot, int32_t index) {
  return robot->devices[index];
}

}  // namespace vantle::test

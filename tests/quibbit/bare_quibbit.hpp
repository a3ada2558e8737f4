// A Quibbit without a link: the record with its 27 devices made from the device table, its
// hooks (event latching, reset, dispose), joined to group 0 at the next slot and to the runner,
// but no Connector and no I/O thread. Commands and evaluators run on it as on a real robot;
// sensor values are put straight into its devices. dispose_all (or its dispose hook) releases it.
//
// A test may give it a per-cycle script, run by the runner at the start of each cycle before the
// sensory event flags are latched, to play the robot's side cycle by cycle, and may record every
// write into its motoring devices, in order, with bare_record_writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "support/poll.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/devices/float_device.hpp"
#include "vantle/devices/int_device.hpp"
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

inline Device* bare_device(Robot* robot, int32_t index) {
  return robot->devices[index];
}

inline void bare_latch(Robot* robot, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) _device_update_device_state(robot->devices[i]);
}

// What the runner's sensory latch does: the event flags of devices 16 to 26.
inline void bare_latch_sensory(Robot* robot) {
  bare_latch(robot, QUIBBIT_FIRST_SENSORY_DEVICE, QUIBBIT_DEVICE_COUNT);
}

inline void bare_update_sensory(Robot* robot) {
  auto* bare = static_cast<BareQuibbit*>(robot);
  const int32_t cycle = bare->cycles.fetch_add(1, std::memory_order_acq_rel);
  const CycleScript script = bare->script.load(std::memory_order_acquire);
  if (script != nullptr) script(bare, cycle);
  bare_latch_sensory(robot);
}

inline void bare_request_motoring(Robot* robot) {
  _robot_clear_written(robot);
}

inline void bare_update_motoring(Robot* robot) {
  bare_latch(robot, 0, QUIBBIT_FIRST_SENSORY_DEVICE);
}

inline void bare_reset(Robot* robot) {
  _robot_reset(robot);
  _quibbit_reset_fields(static_cast<QuibbitRobot*>(robot));
}

inline void bare_dispose(Robot* robot) {
  _robot_group_remove_robot(0, robot);
  _runner_remove_robot(robot);
  // As a real robot does: let a cycle that was calling this robot's hooks or an evaluator on it
  // end before the record goes.
  _runner_wait_for_cycle_end();
  _robot_dispose(robot);
  delete static_cast<BareQuibbit*>(robot);
}

// Makes a bare Quibbit at the next slot of group 0 (its index) and adds it to the runner, which
// is not started here.
inline BareQuibbit* bare_quibbit_create() {
  auto* robot = new BareQuibbit();
  _robot_init(robot, _robot_group_count_robots(0), "Quibbit", 55);
  robot->devices = new Device*[QUIBBIT_DEVICE_COUNT];
  for (int32_t i = 0; i < QUIBBIT_DEVICE_COUNT; ++i) {
    const QuibbitDeviceEntry& entry = QUIBBIT_DEVICE_TABLE[i];
    robot->devices[i] =
        _device_create(entry.id, entry.name, entry.device_type, entry.data_type, entry.size,
                       entry.minimum, entry.maximum, entry.initial_value);
  }
  robot->device_count = QUIBBIT_DEVICE_COUNT;
  robot->request_motoring_data = bare_request_motoring;
  robot->update_sensory_device_state = bare_update_sensory;
  robot->update_motoring_device_state = bare_update_motoring;
  robot->reset = bare_reset;
  robot->dispose = bare_dispose;
  robot->enabled.store(1, std::memory_order_release);
  _robot_group_add_robot(0, robot);
  _runner_add_robot(robot);
  return robot;
}

// Puts a sensor value as the decoder does (no clamping, event pending).
inline void bare_put(Robot* robot, int32_t index, int32_t value) {
  _device_put(bare_device(robot, index), value);
}

inline void bare_put_floor(Robot* robot, int32_t left, int32_t right) {
  bare_put(robot, QUIBBIT_INDEX_LEFT_FLOOR, left);
  bare_put(robot, QUIBBIT_INDEX_RIGHT_FLOOR, right);
}

inline int32_t bare_read(Robot* robot, int32_t index) {
  return _device_read(bare_device(robot, index));
}

inline float bare_read_float(Robot* robot, int32_t index) {
  return _device_read_float(bare_device(robot, index));
}

inline int32_t bare_written(Robot* robot, int32_t index) {
  return _device_written(bare_device(robot, index));
}

// One write into a motoring device, as the command made it: device index, whether it was a
// float write, and the value given (before the device clamped it).
struct WriteRecord {
  int32_t index;
  bool is_float;
  double value;
};

// Writes recorded by one writing thread at a time; readers load `size` first.
struct WriteJournal {
  static constexpr int32_t CAPACITY = 256;
  std::atomic<int32_t> size{0};
  WriteRecord records[CAPACITY] = {};

  void record(const Device* device, bool is_float, double value) {
    const int32_t n = size.load(std::memory_order_relaxed);
    if (n >= CAPACITY) return;
    records[n] = WriteRecord{device->id & 0xFFFF, is_float, value};
    size.store(n + 1, std::memory_order_release);
  }
  int32_t count() const { return size.load(std::memory_order_acquire); }
};

inline WriteJournal& write_journal() {
  static WriteJournal journal;
  return journal;
}

// The write is recorded after it is made, so that a thread that sees the record also sees the
// write's effects.
inline int32_t journal_write(Device* device, int32_t value) {
  const int32_t result = device->data_type == DATA_TYPE_FLOAT ? _float_device_write(device, value)
                                                              : _int_device_write(device, value);
  write_journal().record(device, false, value);
  return result;
}

inline int32_t journal_write_float(Device* device, float value) {
  const int32_t result = device->data_type == DATA_TYPE_FLOAT
                             ? _float_device_write_float(device, value)
                             : _int_device_write_float(device, value);
  write_journal().record(device, true, value);
  return result;
}

// Empties the journal and records from now on every write and float write into the robot's
// motoring devices (0 to 15).
inline void bare_record_writes(Robot* robot) {
  write_journal().size.store(0, std::memory_order_release);
  for (int32_t i = 0; i < QUIBBIT_FIRST_SENSORY_DEVICE; ++i) {
    robot->devices[i]->write = journal_write;
    robot->devices[i]->write_float = journal_write_float;
  }
}

// Waits on other threads with a deadline.
using support::poll_until;

}  // namespace vantle::test

// A record of the writes into a robot's motoring devices, in order, as the commands made them:
// bare_record_writes swaps the devices' write operations for ones that also note the write.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantle/devices/device.hpp"
#include "vantle/robots/robot.hpp"

namespace vantle::test {

// One write into a motoring device: device index, whether it was a float write, and the value
// given (before the device clamped it).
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

  void record(const Device* device, bool is_float, double value);
  int32_t count() const { return size.load(std::memory_order_acquire); }
};

WriteJournal& write_journal();

// Empties the journal and records from now on every write and float write into the robot's
// motoring devices (0 to 15).
void bare_record_writes(Robot* robot);

}  // namespace vantle::test

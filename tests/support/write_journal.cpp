/*
 * Swaps the write operations of a robot's motoring devices for functions that make the real write
 * and then append it to one journal shared by the whole process.
 */
#include "support/write_journal.hpp"

#include "vantle/devices/float_device.hpp"
#include "vantle/devices/int_device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"

namespace vantle::test {
namespace {

// The write is recorded after it is made, so that a thread that sees the record also sees the
// write's effects.
int32_t journal_write(Device* device, int32_t value) {
  // The same function is installed on every motoring device, so the real write is picked by data
  // type at each call.
  const int32_t result = device->data_type == DATA_TYPE_FLOAT ? _float_device_write(device, value)
                                                              : _int_device_write(device, value);
  write_journal().record(device, false, value);
  return result;
}

int32_t journal_write_float(Device* device, float value) {
  const int32_t result = device->data_type == DATA_TYPE_FLOAT
                             ? _float_device_write_float(device, value)
                             : _int_device_write_float(device, value);
  write_journal().record(device, true, value);
  return result;
}

}  // namespace

void WriteJournal::record(const Device* device, bool is_float, double value) {
  const int32_t n = size.load(std::memory_order_relaxed);
  // Writes past the 256th still reach the device but leave no record.
  if (n >= CAPACITY) return;
  // The low 16 bits of the id give the index: an id of 0x20003 is noted as 3.
  records[n] = WriteRecord{device->id & 0xFFFF, is_float, value};
  // Stored after the record is filled, so a reader that loads the size through count() sees whole
  // entries.
  size.store(n + 1, std::memory_order_release);
}

WriteJournal& write_journal() {
  static WriteJournal journal;
  return journal;
}

void bare_record_writes(Robot* robot) {
  write_journal().size.store(0, std::memory_order_release);
  for (int32_t i = 0; i < QUIBBIT_FIRST_SENSORY_DEVICE; ++i) {
    robot->devices[i]->write = journal_write;
    robot->devices[i]->write_float = journal_write_float;
  }
}

}  // namespace vantle::test

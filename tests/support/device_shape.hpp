// The shape of a device (type, data type, size, range, initial value) as a table row, and a device
// made from one: shared by the device tests and the device benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "vantle/devices/device.hpp"

namespace vantle::test {

struct DeviceShape {
  int32_t device_type;
  int32_t data_type;
  int32_t size;
  float minimum;
  float maximum;
  float initial;
};

void PrintTo(const DeviceShape& s, std::ostream* os);

struct DeviceDeleter {
  void operator()(Device* device) const { _device_dispose(device); }
};
using DevicePtr = std::unique_ptr<Device, DeviceDeleter>;

DevicePtr make_device(const DeviceShape& s, int32_t id = 0x400000, const char* name = "device");

}  // namespace vantle::test

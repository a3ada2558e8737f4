// The integer operation set: the 19 slot functions of a device whose elements are 32-bit signed
// integers. Writes clamp to the bounds, derived at each call by truncating the stored float
// minimum and maximum toward zero (lower bound tested first); puts store values unclamped. Floats
// written or put are truncated toward zero (NaN gives 0, out-of-range values saturate); integer
// elements read as floats give the nearest float. Reached through the _device_* functions.
#pragma once

#include <cstdint>

#include "vantle/devices/device.hpp"

namespace vantle {

void _int_device_reset(Device* device);
int32_t _int_device_read(const Device* device);
int32_t _int_device_read_at(const Device* device, int32_t index);
int32_t _int_device_read_array(const Device* device, int32_t* values, int32_t count);
float _int_device_read_float(const Device* device);
float _int_device_read_float_at(const Device* device, int32_t index);
int32_t _int_device_read_float_array(const Device* device, float* values, int32_t count);
int32_t _int_device_write(Device* device, int32_t value);
int32_t _int_device_write_at(Device* device, int32_t index, int32_t value);
int32_t _int_device_write_array(Device* device, const int32_t* values, int32_t count);
int32_t _int_device_write_float(Device* device, float value);
int32_t _int_device_write_float_at(Device* device, int32_t index, float value);
int32_t _int_device_write_float_array(Device* device, const float* values, int32_t count);
int32_t _int_device_put(Device* device, int32_t value);
int32_t _int_device_put_at(Device* device, int32_t index, int32_t value);
int32_t _int_device_put_array(Device* device, const int32_t* values, int32_t count);
int32_t _int_device_put_float(Device* device, float value);
int32_t _int_device_put_float_at(Device* device, int32_t index, float value);
int32_t _int_device_put_float_array(Device* device, const float* values, int32_t count);

}  // namespace vantle

// The float operation set: the 19 slot functions of a device whose elements are single-precision
// floats. Writes clamp to the stored minimum and maximum as floats (minimum tested first; a NaN
// fails both tests and is stored unchanged); puts store values unclamped. Integers written or put
// become the nearest float; integer reads truncate toward zero (NaN gives 0, out-of-range values
// saturate). Reached through the _device_* functions.
#pragma once

#include <cstdint>

#include "vantle/devices/device.hpp"

namespace vantle {

void _float_device_reset(Device* device);
int32_t _float_device_read(const Device* device);
int32_t _float_device_read_at(const Device* device, int32_t index);
int32_t _float_device_read_array(const Device* device, int32_t* values, int32_t count);
float _float_device_read_float(const Device* device);
float _float_device_read_float_at(const Device* device, int32_t index);
int32_t _float_device_read_float_array(const Device* device, float* values, int32_t count);
int32_t _float_device_write(Device* device, int32_t value);
int32_t _float_device_write_at(Device* device, int32_t index, int32_t value);
int32_t _float_device_write_array(Device* device, const int32_t* values, int32_t count);
int32_t _float_device_write_float(Device* device, float value);
int32_t _float_device_write_float_at(Device* device, int32_t index, float value);
int32_t _float_device_write_float_array(Device* device, const float* values, int32_t count);
int32_t _float_device_put(Device* device, int32_t value);
int32_t _float_device_put_at(Device* device, int32_t index, int32_t value);
int32_t _float_device_put_array(Device* device, const int32_t* values, int32_t count);
int32_t _float_device_put_float(Device* device, float value);
int32_t _float_device_put_float_at(Device* device, int32_t index, float value);
int32_t _float_device_put_float_array(Device* device, const float* values, int32_t count);

}  // namespace vantle

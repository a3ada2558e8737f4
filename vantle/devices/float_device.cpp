// The float operation set: clamped writes, unclamped puts and reads over single-precision float
// elements (held as bit patterns in the device's atomic words), with integer arguments converted
// to the nearest float.
#include "vantle/devices/float_device.hpp"

#include "vantle/devices/device_elements.hpp"

#include <bit>

namespace vantle {
namespace {

// Does no range check, so callers must have tested the device and index first. Relaxed order is
// enough because the flags carry the ordering between threads.
float load(const Device* d, int32_t index) {
  return std::bit_cast<float>(d->values[index].load(std::memory_order_relaxed));
}

// Neither clamps nor raises a flag: callers clamp beforehand if they need to, and mark the device
// once the elements are stored.
void store(Device* d, int32_t index, float value) {
  d->values[index].store(std::bit_cast<int32_t>(value), std::memory_order_relaxed);
}

// Ordered comparisons, minimum first: a NaN fails both tests and passes through unchanged.
float clamp(const Device* d, float value) {
  // With bounds -100 and 100, 150 becomes 100 and an infinity ends at the matching bound.
  if (d->minimum > value) return d->minimum;
  if (value > d->maximum) return d->maximum;
  return value;
}

}  // namespace

// The initial value goes in without clamping, and sensors and events are reset too. Clearing all
// three flags means a write made earlier is no longer reported as pending or written.
void _float_device_reset(Device* device) {
  if (device == nullptr) return;
  if (device->values != nullptr) {
    for (int32_t i = 0; i < device->length; ++i) store(device, i, device->initial_value);
  }
  device->e.store(0, std::memory_order_release);
  device->pending_e.store(0, std::memory_order_release);
  device->written.store(0, std::memory_order_release);
}

// Goes through the float read, so an empty device gives 0. Otherwise 2.9 reads as 2 and -2.9 as
// -2.
int32_t _float_device_read(const Device* device) {
  return _device_float_to_int(_float_device_read_float(device));
}

int32_t _float_device_read_at(const Device* device, int32_t index) {
  return _device_float_to_int(_float_device_read_float_at(device, index));
}

int32_t _float_device_read_array(const Device* device, int32_t* values, int32_t count) {
  // The lambda runs only after the refusal test has passed, so load always gets a present device
  // and an index below length.
  return _device_read_elements(
      device, values, count, [device](int32_t i) { return _device_float_to_int(load(device, i)); });
}

float _float_device_read_float(const Device* device) {
  return _device_is_empty(device) ? 0.0f : load(device, 0);
}

float _float_device_read_float_at(const Device* device, int32_t index) {
  return _device_index_out_of_range(device, index) ? 0.0f : load(device, index);
}

int32_t _float_device_read_float_array(const Device* device, float* values, int32_t count) {
  return _device_read_elements(device, values, count,
                               [device](int32_t i) { return load(device, i); });
}

// Integers beyond 2^24 in magnitude may be rounded by the conversion: 16777217 is stored as
// 16777216.
int32_t _float_device_write(Device* device, int32_t value) {
  return _float_device_write_float(device, static_cast<float>(value));
}

int32_t _float_device_write_at(Device* device, int32_t index, int32_t value) {
  return _float_device_write_float_at(device, index, static_cast<float>(value));
}

int32_t _float_device_write_array(Device* device, const int32_t* values, int32_t count) {
  return _device_write_elements(device, values, count, [device](int32_t i, int32_t v) {
    // Converting before clamping compares against the bounds as floats: with a minimum of 0.5,
    // writing 0 stores 0.5.
    store(device, i, clamp(device, static_cast<float>(v)));
  });
}

// A result of 1 means a value was stored, not that it was stored unchanged, since clamping is not
// reported.
int32_t _float_device_write_float(Device* device, float value) {
  if (_device_write_refused(device)) return 0;
  store(device, 0, clamp(device, value));
  _device_mark_written(device);
  return 1;
}

// The flags belong to the whole device, so they do not tell which index was written.
int32_t _float_device_write_float_at(Device* device, int32_t index, float value) {
  if (_device_write_at_refused(device, index)) return 0;
  store(device, index, clamp(device, value));
  _device_mark_written(device);
  return 1;
}

// With 3 elements and a count of 5, the first 3 values are stored and 3 is returned; with a count
// of 2, the last element keeps its value.
int32_t _float_device_write_float_array(Device* device, const float* values, int32_t count) {
  return _device_write_elements(
      device, values, count, [device](int32_t i, float v) { store(device, i, clamp(device, v)); });
}

int32_t _float_device_put(Device* device, int32_t value) {
  return _float_device_put_float(device, static_cast<float>(value));
}

int32_t _float_device_put_at(Device* device, int32_t index, int32_t value) {
  return _float_device_put_float_at(device, index, static_cast<float>(value));
}

int32_t _float_device_put_array(Device* device, const int32_t* values, int32_t count) {
  return _device_put_elements(device, values, count, [device](int32_t i, int32_t v) {
    store(device, i, static_cast<float>(v));
  });
}

// Only emptiness is tested, so a put also reaches sensor and event devices, which refuse writes.
int32_t _float_device_put_float(Device* device, float value) {
  if (_device_is_empty(device)) return 0;
  store(device, 0, value);
  _device_mark_put(device);
  return 1;
}

int32_t _float_device_put_float_at(Device* device, int32_t index, float value) {
  if (_device_index_out_of_range(device, index)) return 0;
  store(device, index, value);
  _device_mark_put(device);
  return 1;
}

// The values go in as given, even outside the bounds, and the flag is raised once after the last
// one.
int32_t _float_device_put_float_array(Device* device, const float* values, int32_t count) {
  return _device_put_elements(device, values, count,
                              [device](int32_t i, float v) { store(device, i, v); });
}

}  // namespace vantle

// The integer operation set: clamped writes, unclamped puts and reads over 32-bit integer
// elements, with float arguments truncated toward zero.
#include "vantle/devices/int_device.hpp"

#include "vantle/devices/device_elements.hpp"

namespace vantle {
namespace {

// Single-element calls check the device or index first, then touch the atomic element, then mark
// the device; array calls pass a per-element lambda to shared helpers. The single float writes and
// puts convert and forward to the integer form, which keeps the guard, any clamping and the
// marking in one place. load and store use relaxed ordering and check neither device nor index, so
// both must be settled before they run.
int32_t load(const Device* d, int32_t index) {
  return d->values[index].load(std::memory_order_relaxed);
}

void store(Device* d, int32_t index, int32_t value) {
  d->values[index].store(value, std::memory_order_relaxed);
}

// Bounds truncated toward zero; the lower one is tested first, so inverted bounds send every value
// below the lower bound to it and every other value to the upper bound.
struct Bounds {
  int32_t lower;
  int32_t upper;

  // Dereferences the device unchecked, so build it only once the device is known not to be null. A
  // minimum of -2.7 and a maximum of 9.9 give -2 and 9.
  explicit Bounds(const Device* d)
      : lower(_device_float_to_int(d->minimum)), upper(_device_float_to_int(d->maximum)) {}

  int32_t clamp(int32_t value) const {
    if (value < lower) return lower;
    if (value > upper) return upper;
    return value;
  }
};

}  // namespace

// A device without elements still gets its counters zeroed. The initial value is converted but not
// clamped, so it may lie outside the bounds.
void _int_device_reset(Device* device) {
  if (device == nullptr) return;
  if (device->values != nullptr) {
    const int32_t initial = _device_float_to_int(device->initial_value);
    for (int32_t i = 0; i < device->length; ++i) store(device, i, initial);
  }
  // These release stores follow the relaxed element stores, so a thread that acquires one of the
  // zeros also sees the refill.
  device->e.store(0, std::memory_order_release);
  device->pending_e.store(0, std::memory_order_release);
  device->written.store(0, std::memory_order_release);
}

// An empty device gives 0, which a caller cannot tell from a stored 0.
int32_t _int_device_read(const Device* device) {
  return _device_is_empty(device) ? 0 : load(device, 0);
}

int32_t _int_device_read_at(const Device* device, int32_t index) {
  return _device_index_out_of_range(device, index) ? 0 : load(device, index);
}

int32_t _int_device_read_array(const Device* device, int32_t* values, int32_t count) {
  return _device_read_elements(device, values, count,
                               [device](int32_t i) { return load(device, i); });
}

// A float holds integers exactly only up to 2^24 in magnitude: 16777217 reads as 16777216.
float _int_device_read_float(const Device* device) {
  return static_cast<float>(_int_device_read(device));
}

float _int_device_read_float_at(const Device* device, int32_t index) {
  return static_cast<float>(_int_device_read_at(device, index));
}

int32_t _int_device_read_float_array(const Device* device, float* values, int32_t count) {
  return _device_read_elements(device, values, count,
                               [device](int32_t i) { return static_cast<float>(load(device, i)); });
}

int32_t _int_device_write(Device* device, int32_t value) {
  if (_device_write_refused(device)) return 0;
  // The bounds are rebuilt for each write, so a changed minimum or maximum applies from the next
  // one. A clamped value still returns 1.
  store(device, 0, Bounds(device).clamp(value));
  _device_mark_written(device);
  return 1;
}

int32_t _int_device_write_at(Device* device, int32_t index, int32_t value) {
  if (_device_write_at_refused(device, index)) return 0;
  store(device, index, Bounds(device).clamp(value));
  _device_mark_written(device);
  return 1;
}

int32_t _int_device_write_array(Device* device, const int32_t* values, int32_t count) {
  if (device == nullptr) return 0;  // the bounds are read before the elements
  // One snapshot of the bounds serves the whole array. The lambda holds it by reference and so
  // must not outlive this call.
  const Bounds bounds(device);
  return _device_write_elements(device, values, count, [device, &bounds](int32_t i, int32_t v) {
    store(device, i, bounds.clamp(v));
  });
}

// Truncation comes before the clamp: with bounds 0 to 10, 10.9 becomes 10 and is stored unchanged,
// while 11.2 becomes 11 and is clamped to 10.
int32_t _int_device_write_float(Device* device, float value) {
  return _int_device_write(device, _device_float_to_int(value));
}

int32_t _int_device_write_float_at(Device* device, int32_t index, float value) {
  return _int_device_write_at(device, index, _device_float_to_int(value));
}

int32_t _int_device_write_float_array(Device* device, const float* values, int32_t count) {
  if (device == nullptr) return 0;  // the bounds are read before the elements
  const Bounds bounds(device);
  return _device_write_elements(device, values, count, [device, &bounds](int32_t i, float v) {
    store(device, i, bounds.clamp(_device_float_to_int(v)));
  });
}

int32_t _int_device_put(Device* device, int32_t value) {
  // Only emptiness is tested here, not the refusal check that writes go through, and the device is
  // marked as put rather than written.
  if (_device_is_empty(device)) return 0;
  store(device, 0, value);
  _device_mark_put(device);
  return 1;
}

int32_t _int_device_put_at(Device* device, int32_t index, int32_t value) {
  if (_device_index_out_of_range(device, index)) return 0;
  store(device, index, value);
  _device_mark_put(device);
  return 1;
}

int32_t _int_device_put_array(Device* device, const int32_t* values, int32_t count) {
  // No bounds are needed, so nothing here dereferences the device before the helper runs the
  // lambda.
  return _device_put_elements(device, values, count,
                              [device](int32_t i, int32_t v) { store(device, i, v); });
}

int32_t _int_device_put_float(Device* device, float value) {
  return _int_device_put(device, _device_float_to_int(value));
}

int32_t _int_device_put_float_at(Device* device, int32_t index, float value) {
  return _int_device_put_at(device, index, _device_float_to_int(value));
}

int32_t _int_device_put_float_array(Device* device, const float* values, int32_t count) {
  return _device_put_elements(device, values, count, [device](int32_t i, float v) {
    store(device, i, _device_float_to_int(v));
  });
}

}  // namespace vantle

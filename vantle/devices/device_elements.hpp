// Element loops shared by the integer and float operation sets: the refusal tests every write, put
// and array operation makes, and the array read, write and put loops, which differ between the two
// sets only in how one element is loaded or stored.
#pragma once

#include <cstdint>

#include "vantle/devices/device.hpp"

namespace vantle {

inline bool _device_write_refused(const Device* device) {
  return _device_is_empty(device) || _device_is_read_only(device);
}

inline bool _device_write_at_refused(const Device* device, int32_t index) {
  return _device_index_out_of_range(device, index) || _device_is_read_only(device);
}

inline bool _device_array_refused(const Device* device, const void* values, int32_t count) {
  return values == nullptr || count <= 0 || _device_is_empty(device);
}

// Copies the first min(length, count) elements out, each given by element(index).
template <typename Out, typename Element>
int32_t _device_read_elements(const Device* device, Out* values, int32_t count, Element element) {
  if (_device_array_refused(device, values, count)) return 0;
  const int32_t n = _device_span(device, count);
  for (int32_t i = 0; i < n; ++i) values[i] = element(i);
  return n;
}

// Writes the first min(length, count) values, each through store(index, value), then publishes
// them as a write. Refused on a read-only device.
template <typename In, typename Store>
int32_t _device_write_elements(Device* device, const In* values, int32_t count, Store store) {
  if (_device_array_refused(device, values, count) || _device_is_read_only(device)) return 0;
  const int32_t n = _device_span(device, count);
  for (int32_t i = 0; i < n; ++i) store(i, values[i]);
  _device_mark_written(device);
  return n;
}

// Puts the first min(length, count) values, each through store(index, value), then publishes them
// as a put.
template <typename In, typename Store>
int32_t _device_put_elements(Device* device, const In* values, int32_t count, Store store) {
  if (_device_array_refused(device, values, count)) return 0;
  const int32_t n = _device_span(device, count);
  for (int32_t i = 0; i < n; ++i) store(i, values[i]);
  _device_mark_put(device);
  return n;
}

}  // namespace vantle

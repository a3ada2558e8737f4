// A device: one named value channel of a robot (a few 32-bit integers or floats with bounds, an
// initial value, a device type and three event flags). This file holds the record, its creation
// and disposal, its accessors, the forwarding functions that dispatch through the record's 19
// operation slots, the per-cycle state update and the flag helpers used by the robot drivers.
//
// Sharing between threads (no lock guards a device):
// - Every element and every flag is a std::atomic<int32_t>. Float elements hold the float's bit
//   pattern (std::bit_cast). Elements are stored and loaded relaxed, each one whole; an array
//   write or put may be seen partly applied by another thread.
// - A write stores its elements, then sets pending_e and written with release; a put stores its
//   elements, then sets pending_e with release. Whoever loads a flag with acquire
//   (_device_e, _device_pending_e, _device_written, _device_take_written) and finds it set also
//   sees the elements stored before it.
// - _device_update_device_state moves pending_e into e with a single exchange, so a write or put
//   that raises pending_e meanwhile is carried by this e or by the next one, never dropped.
// - The per-cycle device copy takes a command device with _device_take_written: one exchange
//   reads and clears written, and the element is read after it. A write that lands before the
//   exchange is taken in this cycle; one that lands after it leaves written set, so it is taken
//   in the next cycle. No write is lost (at worst a value is taken twice). A separate
//   _device_written followed later by _device_clear_written would drop a write landing in
//   between; _device_clear_written is meant for places where that cannot matter.
//
// Float to integer conversion (bounds and initial value of integer devices, floats written or put
// into integer devices, integer reads of float devices): truncation toward zero; a NaN gives 0; a
// value beyond the int32 range saturates to INT32_MIN or INT32_MAX.
//
// Creation yields nullptr, leaking nothing, when the data type is not 4 or 5 or when memory for
// the record, the name or the elements cannot be had. Renaming keeps the old name when the copy
// of the new one cannot be had. No function throws.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace vantle {

inline constexpr int32_t DEVICE_TYPE_SENSOR = 0;
inline constexpr int32_t DEVICE_TYPE_EFFECTOR = 1;
inline constexpr int32_t DEVICE_TYPE_EVENT = 2;
inline constexpr int32_t DEVICE_TYPE_COMMAND = 3;
inline constexpr int32_t DATA_TYPE_INTEGER = 4;
inline constexpr int32_t DATA_TYPE_FLOAT = 5;

struct Device {
  char* name;
  int32_t id;
  int32_t device_type;
  int32_t data_type;
  int32_t data_size;
  int32_t length;
  std::atomic<int32_t>* values;
  float minimum;
  float maximum;
  float initial_value;
  std::atomic<int32_t> e;
  std::atomic<int32_t> pending_e;
  std::atomic<int32_t> written;

  void (*reset)(Device* device);
  int32_t (*read)(const Device* device);
  int32_t (*read_at)(const Device* device, int32_t index);
  int32_t (*read_array)(const Device* device, int32_t* values, int32_t count);
  float (*read_float)(const Device* device);
  float (*read_float_at)(const Device* device, int32_t index);
  int32_t (*read_float_array)(const Device* device, float* values, int32_t count);
  int32_t (*write)(Device* device, int32_t value);
  int32_t (*write_at)(Device* device, int32_t index, int32_t value);
  int32_t (*write_array)(Device* device, const int32_t* values, int32_t count);
  int32_t (*write_float)(Device* device, float value);
  int32_t (*write_float_at)(Device* device, int32_t index, float value);
  int32_t (*write_float_array)(Device* device, const float* values, int32_t count);
  int32_t (*put)(Device* device, int32_t value);
  int32_t (*put_at)(Device* device, int32_t index, int32_t value);
  int32_t (*put_array)(Device* device, const int32_t* values, int32_t count);
  int32_t (*put_float)(Device* device, float value);
  int32_t (*put_float_at)(Device* device, int32_t index, float value);
  int32_t (*put_float_array)(Device* device, const float* values, int32_t count);
};

Device* _device_create(int32_t id, const char* name, int32_t device_type, int32_t data_type,
                       int32_t data_size, float minimum, float maximum, float initial_value);
void _device_dispose(Device* device);

const char* _device_get_name(const Device* device);
void _device_set_name(Device* device, const char* name);
int32_t _device_get_id(const Device* device);
int32_t _device_get_device_type(const Device* device);
int32_t _device_get_data_type(const Device* device);
int32_t _device_get_data_size(const Device* device);
int32_t _device_e(const Device* device);

void _device_reset(Device* device);
int32_t _device_read(const Device* device);
int32_t _device_read_at(const Device* device, int32_t index);
int32_t _device_read_array(const Device* device, int32_t* values, int32_t count);
float _device_read_float(const Device* device);
float _device_read_float_at(const Device* device, int32_t index);
int32_t _device_read_float_array(const Device* device, float* values, int32_t count);
int32_t _device_write(Device* device, int32_t value);
int32_t _device_write_at(Device* device, int32_t index, int32_t value);
int32_t _device_write_array(Device* device, const int32_t* values, int32_t count);
int32_t _device_write_float(Device* device, float value);
int32_t _device_write_float_at(Device* device, int32_t index, float value);
int32_t _device_write_float_array(Device* device, const float* values, int32_t count);
int32_t _device_put(Device* device, int32_t value);
int32_t _device_put_at(Device* device, int32_t index, int32_t value);
int32_t _device_put_array(Device* device, const int32_t* values, int32_t count);
int32_t _device_put_float(Device* device, float value);
int32_t _device_put_float_at(Device* device, int32_t index, float value);
int32_t _device_put_float_array(Device* device, const float* values, int32_t count);

// Once per cycle: e takes pending_e and pending_e becomes 0, in one step.
void _device_update_device_state(Device* device);

// Flag helpers (absent device: 0 / nothing).
int32_t _device_pending_e(const Device* device);  // acquire load of pending_e
int32_t _device_written(const Device* device);    // acquire load of written
void _device_clear_written(Device* device);       // written = 0
int32_t _device_take_written(Device* device);     // written read and cleared in one exchange

// Helpers shared by the integer and float operation sets.

// Float to int32: truncation toward zero, NaN gives 0, saturation beyond the int32 range.
inline int32_t _device_float_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

inline bool _device_is_empty(const Device* device) {
  return device == nullptr || device->length <= 0 || device->values == nullptr;
}

inline bool _device_index_out_of_range(const Device* device, int32_t index) {
  return device == nullptr || device->values == nullptr || index < 0 || index >= device->length;
}

inline bool _device_is_read_only(const Device* device) {
  return device->device_type == DEVICE_TYPE_SENSOR || device->device_type == DEVICE_TYPE_EVENT;
}

// The number of elements an array operation moves: the smaller of length and count.
inline int32_t _device_span(const Device* device, int32_t count) {
  return count < device->length ? count : device->length;
}

// Publishes the elements just stored: a write raises pending_e and written, a put only pending_e.
inline void _device_mark_written(Device* device) {
  device->pending_e.store(1, std::memory_order_release);
  device->written.store(1, std::memory_order_release);
}

inline void _device_mark_put(Device* device) {
  device->pending_e.store(1, std::memory_order_release);
}

}  // namespace vantle

// Device life, accessors, dispatch through the operation slots, the state update and the flag
// helpers. The value semantics live in the integer and float operation sets.
#include "vantle/devices/device.hpp"

#include <cstddef>
#include <new>

#include "vantle/devices/float_device.hpp"
#include "vantle/devices/int_device.hpp"
#include "vantle/devices/text.hpp"

namespace vantle {
namespace {

// Device{} leaves each slot null and the forwarding functions call through a slot without testing
// it, so a slot added to Device has to be set both here and in fill_float_slots.
void fill_integer_slots(Device* d) {
  d->reset = &_int_device_reset;
  d->read = &_int_device_read;
  d->read_at = &_int_device_read_at;
  d->read_array = &_int_device_read_array;
  d->read_float = &_int_device_read_float;
  d->read_float_at = &_int_device_read_float_at;
  d->read_float_array = &_int_device_read_float_array;
  d->write = &_int_device_write;
  d->write_at = &_int_device_write_at;
  d->write_array = &_int_device_write_array;
  d->write_float = &_int_device_write_float;
  d->write_float_at = &_int_device_write_float_at;
  d->write_float_array = &_int_device_write_float_array;
  d->put = &_int_device_put;
  d->put_at = &_int_device_put_at;
  d->put_array = &_int_device_put_array;
  d->put_float = &_int_device_put_float;
  d->put_float_at = &_int_device_put_float_at;
  d->put_float_array = &_int_device_put_float_array;
}

void fill_float_slots(Device* d) {
  d->reset = &_float_device_reset;
  d->read = &_float_device_read;
  d->read_at = &_float_device_read_at;
  d->read_array = &_float_device_read_array;
  d->read_float = &_float_device_read_float;
  d->read_float_at = &_float_device_read_float_at;
  d->read_float_array = &_float_device_read_float_array;
  d->write = &_float_device_write;
  d->write_at = &_float_device_write_at;
  d->write_array = &_float_device_write_array;
  d->write_float = &_float_device_write_float;
  d->write_float_at = &_float_device_write_float_at;
  d->write_float_array = &_float_device_write_float_array;
  d->put = &_float_device_put;
  d->put_at = &_float_device_put_at;
  d->put_array = &_float_device_put_array;
  d->put_float = &_float_device_put_float;
  d->put_float_at = &_float_device_put_float_at;
  d->put_float_array = &_float_device_put_float_array;
}

}  // namespace

// The data type is tested before anything is allocated, so that refusal has nothing to free. From
// here on the caller owns the device and gives it back through _device_dispose.
Device* _device_create(int32_t id, const char* name, int32_t device_type, int32_t data_type,
                       int32_t data_size, float minimum, float maximum, float initial_value) {
  if (data_type != DATA_TYPE_INTEGER && data_type != DATA_TYPE_FLOAT) return nullptr;

  // The empty braces zero the whole record, so the flags start at 0 and the pointers and slots at
  // null.
  Device* d = new (std::nothrow) Device{};
  if (d == nullptr) return nullptr;
  d->name = _text_copy(name);
  if (d->name == nullptr) {
    delete d;
    return nullptr;
  }

  // The mask clears bits 12 to 19 and keeps the rest: 0x12345678 is stored as 0x12300678.
  // _device_get_id can therefore return something other than the id passed in.
  d->id = static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFFF00FFFu);
  d->device_type = device_type;
  d->data_type = data_type;
  d->data_size = data_size;
  d->minimum = minimum;
  d->maximum = maximum;
  d->initial_value = initial_value;
  // length counts the elements that really exist, while data_size keeps the number asked for. The
  // range tests go by length, so it stays 0 until the array has been allocated.
  d->length = 0;
  d->values = nullptr;

  // The slots must be in place before the reset at the end, which already dispatches through one
  // of them.
  if (data_type == DATA_TYPE_INTEGER) {
    fill_integer_slots(d);
  } else {
    fill_float_slots(d);
  }

  // A size of zero or less is not a failure: the device is created without elements, and the
  // shared tests then treat it as empty.
  if (data_size > 0) {
    d->values = new (std::nothrow) std::atomic<int32_t>[static_cast<std::size_t>(data_size)];
    if (d->values == nullptr) {
      delete[] d->name;
      delete d;
      return nullptr;
    }
    d->length = data_size;
  }
  // Reset puts the initial value into every element and clears the flags.
  d->reset(d);
  return d;
}

// Frees the name, the elements and the record, which the device owns. A device without elements
// has null values, which delete[] accepts. No lock is taken, so no other thread may still be using
// the device.
void _device_dispose(Device* device) {
  if (device == nullptr) return;
  delete[] device->name;
  delete[] device->values;
  delete device;
}

// The pointer leads into the device's own storage and is valid only until the next successful
// _device_set_name or _device_dispose. An absent device gives an empty string, never null.
const char* _device_get_name(const Device* device) {
  if (device == nullptr || device->name == nullptr) return "";
  return device->name;
}

// The copy is made before the old name is freed, so a failed allocation changes nothing and the
// device's own current name may be passed in.
void _device_set_name(Device* device, const char* name) {
  if (device == nullptr) return;
  char* copy = _text_copy(name);
  if (copy == nullptr) return;
  delete[] device->name;
  device->name = copy;
}

int32_t _device_get_id(const Device* device) {
  return device == nullptr ? 0 : device->id;
}

// The 0 for an absent device equals DEVICE_TYPE_SENSOR, so this result alone cannot tell the two
// apart.
int32_t _device_get_device_type(const Device* device) {
  return device == nullptr ? 0 : device->device_type;
}

// Here 0 does mark an absent device, since creation accepts only 4 and 5.
int32_t _device_get_data_type(const Device* device) {
  return device == nullptr ? 0 : device->data_type;
}

// Gives the size asked for at creation, which may be zero or negative; it is not the bound used
// for index tests.
int32_t _device_get_data_size(const Device* device) {
  return device == nullptr ? 0 : device->data_size;
}

// e changes only in the state update and in a reset, so a write or put shows here only after the
// next _device_update_device_state.
int32_t _device_e(const Device* device) {
  return device == nullptr ? 0 : device->e.load(std::memory_order_acquire);
}

void _device_reset(Device* device) {
  if (device != nullptr) device->reset(device);
}

// From here on the forwarders add only the null test; refusal, conversion and clamping are left to
// the operation set chosen at creation. A 0 may be a real value or the answer for an absent
// device.
int32_t _device_read(const Device* device) {
  return device == nullptr ? 0 : device->read(device);
}

int32_t _device_read_at(const Device* device, int32_t index) {
  return device == nullptr ? 0 : device->read_at(device, index);
}

// Returns how many elements were copied, which can be fewer than count; the rest of the caller's
// buffer is left as it was.
int32_t _device_read_array(const Device* device, int32_t* values, int32_t count) {
  return device == nullptr ? 0 : device->read_array(device, values, count);
}

float _device_read_float(const Device* device) {
  return device == nullptr ? 0.0f : device->read_float(device);
}

float _device_read_float_at(const Device* device, int32_t index) {
  return device == nullptr ? 0.0f : device->read_float_at(device, index);
}

int32_t _device_read_float_array(const Device* device, float* values, int32_t count) {
  return device == nullptr ? 0 : device->read_float_array(device, values, count);
}

int32_t _device_write(Device* device, int32_t value) {
  return device == nullptr ? 0 : device->write(device, value);
}

int32_t _device_write_at(Device* device, int32_t index, int32_t value) {
  return device == nullptr ? 0 : device->write_at(device, index, value);
}

int32_t _device_write_array(Device* device, const int32_t* values, int32_t count) {
  return device == nullptr ? 0 : device->write_array(device, values, count);
}

int32_t _device_write_float(Device* device, float value) {
  return device == nullptr ? 0 : device->write_float(device, value);
}

int32_t _device_write_float_at(Device* device, int32_t index, float value) {
  return device == nullptr ? 0 : device->write_float_at(device, index, value);
}

int32_t _device_write_float_array(Device* device, const float* values, int32_t count) {
  return device == nullptr ? 0 : device->write_float_array(device, values, count);
}

// Unlike a write, a put leaves the written flag alone, so _device_take_written does not report it.
int32_t _device_put(Device* device, int32_t value) {
  return device == nullptr ? 0 : device->put(device, value);
}

int32_t _device_put_at(Device* device, int32_t index, int32_t value) {
  return device == nullptr ? 0 : device->put_at(device, index, value);
}

int32_t _device_put_array(Device* device, const int32_t* values, int32_t count) {
  return device == nullptr ? 0 : device->put_array(device, values, count);
}

int32_t _device_put_float(Device* device, float value) {
  return device == nullptr ? 0 : device->put_float(device, value);
}

int32_t _device_put_float_at(Device* device, int32_t index, float value) {
  return device == nullptr ? 0 : device->put_float_at(device, index, value);
}

int32_t _device_put_float_array(Device* device, const float* values, int32_t count) {
  return device == nullptr ? 0 : device->put_float_array(device, values, count);
}

// e is overwritten even when nothing is pending, so a flag lasts one cycle: after a write the
// first update gives e = 1 and, with no further write or put, the second gives e = 0. Several
// writes before one update merge into a single 1. The written flag is not touched.
void _device_update_device_state(Device* device) {
  if (device == nullptr) return;
  const int32_t pending = device->pending_e.exchange(0, std::memory_order_acq_rel);
  device->e.store(pending, std::memory_order_release);
}

// Looks ahead at what the next update would move into e, without consuming it.
int32_t _device_pending_e(const Device* device) {
  return device == nullptr ? 0 : device->pending_e.load(std::memory_order_acquire);
}

int32_t _device_written(const Device* device) {
  return device == nullptr ? 0 : device->written.load(std::memory_order_acquire);
}

void _device_clear_written(Device* device) {
  if (device != nullptr) device->written.store(0, std::memory_order_release);
}

// Returns the flag as it was before clearing: after one write the first call gives 1 and the next
// gives 0. Read the element after this call, not before, or a newer value could be missed.
int32_t _device_take_written(Device* device) {
  return device == nullptr ? 0 : device->written.exchange(0, std::memory_order_acq_rel);
}

}  // namespace vantle

// A robot's device table: lookup, by-id forwarding, sweeps and release.
#include "vantle/robots/robot_devices.hpp"

#include "vantle/devices/device.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle {

// Holds the operations on a robot's device table: lookup by id, reads and writes forwarded to the
// device found, sweeps over the whole table, and the release of what the record owns. Each read or
// write notes the call with the clock first, then passes the lookup result on, which is null for
// an absent robot or an index outside the table. Only the low 16 bits of an id select the device,
// so 0x00100003 picks entry 3 and -1 becomes 65535.
Device* _robot_find_device(Robot* robot, int32_t device_id) {
  if (robot == nullptr || robot->devices == nullptr) return nullptr;
  const uint32_t index = static_cast<uint32_t>(device_id) & 0xFFFFu;
  if (index >= static_cast<uint32_t>(robot->device_count)) return nullptr;
  return robot->devices[index];
}

// Frees the connector, names, packet and devices but not the record itself. The robot's I/O thread
// must have ended before this runs, since its encoder and decoder use the packet and the table
// without a lock. Pointers and the count are cleared, so a later second call finds nothing left to
// free.
void _robot_dispose(Robot* robot) {
  if (robot == nullptr) return;
  Device** devices = robot->devices;
  const int32_t count = robot->device_count;
  // Taken out of the record before it is disposed, so a later load sees null rather than a
  // released connector.
  Connector* connector = robot->connector.exchange(nullptr, std::memory_order_acq_rel);
  if (connector != nullptr) _connector_dispose(connector);
  _robot_release_names(robot);
  delete[] robot->packet;
  robot->packet = nullptr;
  if (devices != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      _device_dispose(devices[i]);
      devices[i] = nullptr;
    }
  }
  delete[] devices;
  robot->devices = nullptr;
  robot->device_count = 0;
}

// Resets the devices only; values a driver keeps in its own record, such as those cleared by
// _quibbit_reset_fields, need their own reset.
void _robot_reset(Robot* robot) {
  if (robot == nullptr || robot->devices == nullptr) return;
  for (int32_t i = 0; i < robot->device_count; ++i) _device_reset(robot->devices[i]);
}

// Clears every flag without looking at it, so a write that lands after a device was copied but
// before this sweep loses its mark. That suits devices copied every cycle; a driver that copies on
// the flag, as the Quibbit does for its command devices, has to leave those out.
void _robot_clear_written(Robot* robot) {
  if (robot == nullptr || robot->devices == nullptr) return;
  for (int32_t i = 0; i < robot->device_count; ++i) _device_clear_written(robot->devices[i]);
}

// Tells whether the device raised its event, which a read of the value alone does not show; the
// line-tracer evaluator pairs the two.
int32_t _robot_e(Robot* robot, int32_t device_id) {
  _clock_note_call();
  return _device_e(_robot_find_device(robot, device_id));
}

int32_t _robot_read(Robot* robot, int32_t device_id) {
  _clock_note_call();
  return _device_read(_robot_find_device(robot, device_id));
}

int32_t _robot_read_at(Robot* robot, int32_t device_id, int32_t index) {
  _clock_note_call();
  return _device_read_at(_robot_find_device(robot, device_id), index);
}

int32_t _robot_read_array(Robot* robot, int32_t device_id, int32_t* values, int32_t length) {
  _clock_note_call();
  return _device_read_array(_robot_find_device(robot, device_id), values, length);
}

float _robot_read_float(Robot* robot, int32_t device_id) {
  _clock_note_call();
  return _device_read_float(_robot_find_device(robot, device_id));
}

float _robot_read_float_at(Robot* robot, int32_t device_id, int32_t index) {
  _clock_note_call();
  return _device_read_float_at(_robot_find_device(robot, device_id), index);
}

int32_t _robot_read_float_array(Robot* robot, int32_t device_id, float* values, int32_t length) {
  _clock_note_call();
  return _device_read_float_array(_robot_find_device(robot, device_id), values, length);
}

int32_t _robot_write(Robot* robot, int32_t device_id, int32_t value) {
  _clock_note_call();
  return _device_write(_robot_find_device(robot, device_id), value);
}

int32_t _robot_write_at(Robot* robot, int32_t device_id, int32_t index, int32_t value) {
  _clock_note_call();
  return _device_write_at(_robot_find_device(robot, device_id), index, value);
}

int32_t _robot_write_array(Robot* robot, int32_t device_id, const int32_t* values, int32_t length) {
  _clock_note_call();
  return _device_write_array(_robot_find_device(robot, device_id), values, length);
}

int32_t _robot_write_float(Robot* robot, int32_t device_id, float value) {
  _clock_note_call();
  return _device_write_float(_robot_find_device(robot, device_id), value);
}

int32_t _robot_write_float_at(Robot* robot, int32_t device_id, int32_t index, float value) {
  _clock_note_call();
  return _device_write_float_at(_robot_find_device(robot, device_id), index, value);
}

int32_t _robot_write_float_array(Robot* robot, int32_t device_id, const float* values,
                                 int32_t length) {
  _clock_note_call();
  return _device_write_float_array(_robot_find_device(robot, device_id), values, length);
}

}  // namespace vantle

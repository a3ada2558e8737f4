// A robot's device table as a whole: lookup by device id, the by-id value operations, the reset
// and clear-written sweeps the drivers' hooks use, and the release of everything a robot owns.
#pragma once

#include <cstdint>

#include "vantle/robots/robot.hpp"

namespace vantle {

// The device whose table index is the id's low 16 bits; null when there is none.
Device* _robot_find_device(Robot* robot, int32_t device_id);

// Releases the connector, name, packet buffer and devices; the record itself stays. Safe to call
// twice.
void _robot_dispose(Robot* robot);
// Resets every device in table order.
void _robot_reset(Robot* robot);
// Sets the written flag of every device to 0.
void _robot_clear_written(Robot* robot);

// By-id operations: the device operation of the same name on the device found, or its answer
// for an absent device (0, 0.0) when no device is found.
int32_t _robot_e(Robot* robot, int32_t device_id);
int32_t _robot_read(Robot* robot, int32_t device_id);
int32_t _robot_read_at(Robot* robot, int32_t device_id, int32_t index);
int32_t _robot_read_array(Robot* robot, int32_t device_id, int32_t* values, int32_t length);
float _robot_read_float(Robot* robot, int32_t device_id);
float _robot_read_float_at(Robot* robot, int32_t device_id, int32_t index);
int32_t _robot_read_float_array(Robot* robot, int32_t device_id, float* values, int32_t length);
int32_t _robot_write(Robot* robot, int32_t device_id, int32_t value);
int32_t _robot_write_at(Robot* robot, int32_t device_id, int32_t index, int32_t value);
int32_t _robot_write_array(Robot* robot, int32_t device_id, const int32_t* values, int32_t length);
int32_t _robot_write_float(Robot* robot, int32_t device_id, float value);
int32_t _robot_write_float_at(Robot* robot, int32_t device_id, int32_t index, float value);
int32_t _robot_write_float_array(Robot* robot, int32_t device_id, const float* values,
                                 int32_t length);

}  // namespace vantle

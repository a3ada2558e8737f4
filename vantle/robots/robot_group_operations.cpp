// Per-robot operations by group number and index.
#include "vantle/robots/robot_group_operations.hpp"

#include "vantle/robots/robot_devices.hpp"
#include "vantle/robots/robot_group.hpp"

namespace vantle {

const char* _robot_group_get_name(int32_t group, int32_t index) {
  return _robot_get_name(_robot_group_get_robot(group, index));
}

void _robot_group_set_name(int32_t group, int32_t index, const char* name) {
  _robot_set_name(_robot_group_get_robot(group, index), name);
}

void _robot_group_reset(int32_t group, int32_t index) {
  Robot* robot = _robot_group_get_robot(group, index);
  if (robot != nullptr && robot->reset != nullptr) robot->reset(robot);
}

void _robot_group_dispose(int32_t group, int32_t index) {
  Robot* robot = _robot_group_get_robot(group, index);
  if (robot == nullptr) return;
  robot->enabled.store(0, std::memory_order_release);
  if (robot->reset != nullptr) robot->reset(robot);
  if (robot->dispose != nullptr) robot->dispose(robot);
}

int32_t _robot_group_e(int32_t group, int32_t index, int32_t device_id) {
  return _robot_e(_robot_group_get_robot(group, index), device_id);
}

int32_t _robot_group_read(int32_t group, int32_t index, int32_t device_id) {
  return _robot_read(_robot_group_get_robot(group, index), device_id);
}

int32_t _robot_group_read_at(int32_t group, int32_t index, int32_t device_id, int32_t element) {
  return _robot_read_at(_robot_group_get_robot(group, index), device_id, element);
}

int32_t _robot_group_read_array(int32_t group, int32_t index, int32_t device_id, int32_t* values,
                                int32_t length) {
  return _robot_read_array(_robot_group_get_robot(group, index), device_id, values, length);
}

float _robot_group_read_float(int32_t group, int32_t index, int32_t device_id) {
  return _robot_read_float(_robot_group_get_robot(group, index), device_id);
}

float _robot_group_read_float_at(int32_t group, int32_t index, int32_t device_id, int32_t element) {
  return _robot_read_float_at(_robot_group_get_robot(group, index), device_id, element);
}

int32_t _robot_group_read_float_array(int32_t group, int32_t index, int32_t device_id,
                                      float* values, int32_t length) {
  return _robot_read_float_array(_robot_group_get_robot(group, index), device_id, values, length);
}

int32_t _robot_group_write(int32_t group, int32_t index, int32_t device_id, int32_t value) {
  return _robot_write(_robot_group_get_robot(group, index), device_id, value);
}

int32_t _robot_group_write_at(int32_t group, int32_t index, int32_t device_id, int32_t element,
                              int32_t value) {
  return _robot_write_at(_robot_group_get_robot(group, index), device_id, element, value);
}

int32_t _robot_group_write_array(int32_t group, int32_t index, int32_t device_id,
                                 const int32_t* values, int32_t length) {
  return _robot_write_array(_robot_group_get_robot(group, index), device_id, values, length);
}

int32_t _robot_group_write_float(int32_t group, int32_t index, int32_t device_id, float value) {
  return _robot_write_float(_robot_group_get_robot(group, index), device_id, value);
}

int32_t _robot_group_write_float_at(int32_t group, int32_t index, int32_t device_id,
                                    int32_t element, float value) {
  return _robot_write_float_at(_robot_group_get_robot(group, index), device_id, element, value);
}

int32_t _robot_group_write_float_array(int32_t group, int32_t index, int32_t device_id,
                                       const float* values, int32_t length) {
  return _robot_write_float_array(_robot_group_get_robot(group, index), device_id, values, length);
}

}  // namespace vantle

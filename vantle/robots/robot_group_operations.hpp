// Operations on a robot named by group number and index, as the users' handles name it. A pair
// that finds no robot (disposed, never created) is answered harmlessly: "" for the name, 0 or
// 0.0 for the device operations, nothing done otherwise.
#pragma once

#include <cstdint>

namespace vantle {

const char* _robot_group_get_name(int32_t group, int32_t index);
void _robot_group_set_name(int32_t group, int32_t index, const char* name);
// Runs the robot's reset hook; the robot stays enabled.
void _robot_group_reset(int32_t group, int32_t index);
// Disables the robot, runs its reset hook, then its dispose hook.
void _robot_group_dispose(int32_t group, int32_t index);

int32_t _robot_group_e(int32_t group, int32_t index, int32_t device_id);
int32_t _robot_group_read(int32_t group, int32_t index, int32_t device_id);
int32_t _robot_group_read_at(int32_t group, int32_t index, int32_t device_id, int32_t element);
int32_t _robot_group_read_array(int32_t group, int32_t index, int32_t device_id, int32_t* values,
                                int32_t length);
float _robot_group_read_float(int32_t group, int32_t index, int32_t device_id);
float _robot_group_read_float_at(int32_t group, int32_t index, int32_t device_id, int32_t element);
int32_t _robot_group_read_float_array(int32_t group, int32_t index, int32_t device_id,
                                      float* values, int32_t length);
int32_t _robot_group_write(int32_t group, int32_t index, int32_t device_id, int32_t value);
int32_t _robot_group_write_at(int32_t group, int32_t index, int32_t device_id, int32_t element,
                              int32_t value);
int32_t _robot_group_write_array(int32_t group, int32_t index, int32_t device_id,
                                 const int32_t* values, int32_t length);
int32_t _robot_group_write_float(int32_t group, int32_t index, int32_t device_id, float value);
int32_t _robot_group_write_float_at(int32_t group, int32_t index, int32_t device_id,
                                    int32_t element, float value);
int32_t _robot_group_write_float_array(int32_t group, int32_t index, int32_t device_id,
                                       const float* values, int32_t length);

// Disposals through _robot_group_dispose under way on any thread: a runner shutdown waits for
// them before it frees what they still touch.
int32_t _robot_group_disposals_under_way();

}  // namespace vantle

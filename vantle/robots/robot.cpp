// Initialisation and the name and index accessors of the base robot record.
#include "vantle/robots/robot.hpp"

#include <new>

#include "vantle/devices/text.hpp"

namespace vantle {

void _robot_init(Robot* robot, int32_t index, const char* name, int32_t packet_size) {
  if (robot == nullptr) return;
  robot->index = index;
  robot->name = _text_copy(name);
  robot->packet = packet_size > 0 ? new (std::nothrow) char[packet_size] : nullptr;
  robot->enabled.store(0, std::memory_order_release);
  robot->running.store(0, std::memory_order_release);
  robot->ready.store(0, std::memory_order_release);
  robot->thread_alive.store(0, std::memory_order_release);
}

const char* _robot_get_name(Robot* robot) {
  if (robot == nullptr || robot->name == nullptr) return "";
  return robot->name;
}

void _robot_set_name(Robot* robot, const char* name) {
  if (robot == nullptr) return;
  char* copy = _text_copy(name);
  if (copy == nullptr) return;
  delete[] robot->name;
  robot->name = copy;
}

int32_t _robot_get_index(Robot* robot) {
  return robot == nullptr ? 0 : robot->index;
}

}  // namespace vantle

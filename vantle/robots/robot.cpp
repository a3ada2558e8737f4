// Initialisation and the name and index accessors of the base robot record.
#include "vantle/robots/robot.hpp"

#include <cstring>
#include <new>

namespace vantle {

namespace {

// A new[] copy of the text (null counts as ""); null if memory ran out.
char* copy_text(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

void _robot_init(Robot* robot, int32_t index, const char* name, int32_t packet_size) {
  if (robot == nullptr) return;
  robot->index = index;
  robot->name = copy_text(name);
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
  char* copy = copy_text(name);
  if (copy == nullptr) return;
  delete[] robot->name;
  robot->name = copy;
}

int32_t _robot_get_index(Robot* robot) {
  return robot == nullptr ? 0 : robot->index;
}

}  // namespace vantle

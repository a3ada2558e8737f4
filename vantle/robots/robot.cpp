// Initialisation and the name and index accessors of the base robot record.
#include "vantle/robots/robot.hpp"

#include <new>

#include "vantle/devices/text.hpp"

namespace vantle {

// Sets up the base robot record and manages its name, which other threads may read while it is
// being replaced. A new name is swapped in atomically and the old text goes onto a linked list,
// where it stays until the release frees the current name and the list together.
void _robot_init(Robot* robot, int32_t index, const char* name, int32_t packet_size) {
  if (robot == nullptr) return;
  robot->index = index;
  robot->name.store(_text_copy(name), std::memory_order_release);
  robot->packet = packet_size > 0 ? new (std::nothrow) char[packet_size] : nullptr;
  robot->enabled.store(0, std::memory_order_release);
  robot->running.store(0, std::memory_order_release);
  robot->ready.store(0, std::memory_order_release);
  robot->thread_alive.store(0, std::memory_order_release);
  robot->disposing.store(0, std::memory_order_release);
}

const char* _robot_get_name(Robot* robot) {
  if (robot == nullptr) return "";
  const char* name = robot->name.load(std::memory_order_acquire);
  return name == nullptr ? "" : name;
}

void _robot_set_name(Robot* robot, const char* name) {
  if (robot == nullptr) return;
  // Copied before the swap, so the robot's own current name can be passed in.
  char* copy = _text_copy(name);
  if (copy == nullptr) return;
  // The list node is allocated before the name changes: if memory runs out, the old name stays in
  // place and the unused copy is freed.
  auto* retired = new (std::nothrow) RobotRetiredName{nullptr, nullptr};
  if (retired == nullptr) {
    delete[] copy;
    return;
  }
  // The old text is kept, not freed: another thread may still be reading it through a pointer
  // that get_name gave out.
  retired->text = robot->name.exchange(copy, std::memory_order_acq_rel);
  RobotRetiredName* head = robot->retired_names.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads head, so the link is set again on every try.
    retired->next = head;
  } while (!robot->retired_names.compare_exchange_weak(head, retired, std::memory_order_acq_rel,
                                                       std::memory_order_acquire));
}

void _robot_release_names(Robot* robot) {
  if (robot == nullptr) return;
  delete[] robot->name.exchange(nullptr, std::memory_order_acq_rel);
  RobotRetiredName* retired = robot->retired_names.exchange(nullptr, std::memory_order_acq_rel);
  while (retired != nullptr) {
    RobotRetiredName* next = retired->next;
    delete[] retired->text;
    delete retired;
    retired = next;
  }
}

int32_t _robot_get_index(Robot* robot) {
  return robot == nullptr ? 0 : robot->index;
}

}  // namespace vantle

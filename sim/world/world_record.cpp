// Taking one record entry from the world as a robot's sensors are read.
#include "sim/world/world_record.hpp"

#include <cstddef>

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

void WorldRecorder::on_sensors(const World& world, int robot, const RobotModelSensors& sent) {
  const RobotModel* r = world.robot(robot);
  if (r == nullptr) return;
  // A second reading within one tick (the first line after a handshake, a line sent early) takes
  // the place of the first: the record holds one entry per tick per robot, the tick's last state.
  // Within a tick the entries go in robot order, whichever bridge took its turn first.
  WorldRecordEntry* same_tick = nullptr;
  std::size_t at = entries_.size();
  for (auto it = entries_.rbegin(); it != entries_.rend() && it->time == world.time(); ++it) {
    if (it->robot == robot) {
      same_tick = &*it;
      break;
    }
    if (it->robot > robot) at = static_cast<std::size_t>(entries_.rend() - it) - 1;
  }
  if (same_tick == nullptr && entries_.size() >= kCapacity) {
    ++dropped_;
    return;
  }
  WorldRecordEntry e;
  e.time = world.time();
  e.robot = robot;
  e.x = r->position().x;
  e.y = r->position().y;
  e.heading = degrees(wrap_angle(r->heading()));
  const RobotModelCommand& c = r->last_command();
  e.left_wheel = c.left_wheel;
  e.right_wheel = c.right_wheel;
  e.left_led = c.left_led;
  e.right_led = c.right_led;
  e.buzzer = c.buzzer;
  e.note = c.note;
  e.tracer_mode = r->tracer().mode();
  e.sensors = sent;
  e.bumps = r->bumps();
  if (same_tick != nullptr) {
    *same_tick = e;
  } else {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), e);
  }
}

const char* world_record_colour(int code) {
  static constexpr const char* kNames[] = {"off", "blue",    "green",  "cyan",
                                           "red", "magenta", "yellow", "white"};
  return code >= 0 && code < 8 ? kNames[code] : "off";
}

}  // namespace vantle::sim

// Taking one record entry from the world as a robot's sensors are read.
#include "sim/world/world_record.hpp"

#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

void WorldRecorder::on_sensors(const World& world, int robot, const RobotModelSensors& sent) {
  const RobotModel* r = world.robot(robot);
  if (r == nullptr) return;
  if (entries_.size() >= kCapacity) {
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
  entries_.push_back(e);
}

const char* world_record_colour(int code) {
  static constexpr const char* kNames[] = {"off", "blue",    "green",  "cyan",
                                           "red", "magenta", "yellow", "white"};
  return code >= 0 && code < 8 ? kNames[code] : "off";
}

}  // namespace vantle::sim

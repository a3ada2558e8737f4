// One simulated robot: where it is, how its wheels turn, what it was last told, its line
// tracer, and the record of its path, sounds, proximity readings and bumps for the picture of
// the run.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/world/robot_model_command.hpp"
#include "sim/world/robot_model_event.hpp"
#include "sim/world/robot_model_sensors.hpp"
#include "sim/world/world_line_tracer.hpp"
#include "sim/world/world_vec2.hpp"

namespace vantle::sim {

struct RobotModelPathPoint {
  double time = 0.0;
  Vec2 position{};
  bool put_down = false;  // the robot was carried here: no path from the point before
};

struct RobotModelSound {
  double time = 0.0;
  Vec2 position{};
  double frequency = 0.0;  // Hz
};

// The proximity readings a sensory packet carried, recorded when they change.
struct RobotModelProximity {
  double time = 0.0;
  int left = 0;  // 0..255, larger is nearer
  int right = 0;
};

// A bump the robot counted, where its centre was then.
struct RobotModelBump {
  double time = 0.0;
  Vec2 position{};
};

class RobotModel {
 public:
  static constexpr std::size_t kPathCapacity = 16384;
  static constexpr std::size_t kSoundCapacity = 4096;
  // About a day of changes every packet (50 a second); the entries take memory only as they come.
  static constexpr std::size_t kTimelineCapacity = std::size_t{1} << 22;
  static constexpr std::size_t kProximityCapacity = std::size_t{1} << 22;
  static constexpr std::size_t kBumpCapacity = 65536;

  RobotModel();

  // Places the robot (at rest) and starts its path anew.
  void place(Vec2 position, double heading, double time);

  // The robot lifted and put down elsewhere, at rest, keeping its commands and its record.
  void put_down(Vec2 position, double heading, double time);

  Vec2 position() const { return position_; }
  double heading() const { return heading_; }
  Vec2 to_world(Vec2 local) const;
  double left_speed() const { return left_speed_; }  // mm/s, as the wheels turn now
  double right_speed() const { return right_speed_; }

  // Takes a motoring packet's values at the given world time.
  void command(const RobotModelCommand& command, double time);
  const RobotModelCommand& last_command() const { return command_; }
  const WorldLineTracer& tracer() const { return tracer_; }
  WorldLineTracer& tracer() { return tracer_; }
  // Sound frequency now, Hz: the buzzer, else the note, else 0.
  double sound_frequency() const;

  // Wheel speeds in mm/s the robot is trying to reach: its line tracer's while it runs, else
  // the commanded wheel values.
  void wanted_speeds(const Board& board, double time, double& left, double& right);

  // Moves the robot for dt seconds with its wheels approaching the wanted speeds.
  void drive(double dt, double want_left, double want_right);

  // After collisions have been resolved for this step: puts the robot where they left it,
  // derives its velocity, registers a jolt if it was stopped short and extends its path.
  void settle(Vec2 position, double dt, bool collided, double time);

  // Accelerometer in mm/s^2 in the robot's frame (x forward, y left), without gravity. A jolt
  // from a collision lasts kJoltHold and until a sensory packet has carried it, so that a
  // late packet cannot miss a bump.
  Vec2 acceleration() const;
  // Tells the robot that a sensory packet has carried these readings at world time `time`.
  void sensors_sent(const RobotModelSensors& sent, double time);
  // The readings the last sensory packet carried.
  const RobotModelSensors& last_sensors() const { return last_sensors_; }

  const std::vector<RobotModelPathPoint>& path() const { return path_; }
  const std::vector<RobotModelSound>& sounds() const { return sounds_; }
  // What the robot did over the run, one entry per change (the newest change is dropped
  // once the timeline is full). The first entry is the robot's start.
  const std::vector<RobotModelEvent>& timeline() const { return timeline_; }
  // Counts of collisions with walls or robots since the start.
  int bumps() const { return bumps_; }
  // One entry per bump counted, in order (the newest dropped once full).
  const std::vector<RobotModelBump>& bump_marks() const { return bump_marks_; }
  // The proximity readings sent, one entry per change (the newest dropped once full). The
  // first entry is the first packet's; each holds until the next.
  const std::vector<RobotModelProximity>& proximity() const { return proximity_; }

 private:
  // At rest at the given pose: no speed, no acceleration, no jolt under way.
  void set_still_at(Vec2 position, double heading);
  void add_path_point(double time);
  void note_doing(double time);
  void mark_bumps(double time);

  Vec2 position_{};
  Vec2 previous_position_{};
  double heading_ = 0.0;
  double left_speed_ = 0.0;
  double right_speed_ = 0.0;
  double forward_acceleration_ = 0.0;  // mm/s^2 along the heading, from the wheels, filtered
  double angular_speed_ = 0.0;
  Vec2 velocity_{};  // actual, world frame
  Vec2 jolt_{};      // world frame
  double jolt_left_ = 0.0;
  bool jolt_active_ = false;
  bool jolt_unread_ = false;
  bool in_contact_ = false;    // touching, or only just let go (see settle)
  double contact_lost_ = 0.0;  // mm/s of speed lost since the contact began
  bool contact_counted_ = false;
  double last_touch_time_ = 0.0;
  Vec2 last_touch_place_{};
  int bumps_ = 0;
  int bumps_marked_ = 0;
  RobotModelCommand command_{};
  WorldLineTracer tracer_{};
  bool sounding_ = false;
  std::vector<RobotModelPathPoint> path_;
  std::vector<RobotModelSound> sounds_;
  std::vector<RobotModelEvent> timeline_;
  std::vector<RobotModelBump> bump_marks_;
  std::vector<RobotModelProximity> proximity_;
  RobotModelSensors last_sensors_{};
};

}  // namespace vantle::sim

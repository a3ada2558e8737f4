// Differential-drive motion of a simulated robot, its jolts, and its records of the run: path,
// sounds, timeline, proximity readings and bumps.
#include "sim/world/robot_model.hpp"

#include <algorithm>
#include <cmath>

#include "sim/world/board.hpp"
#include "sim/world/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

namespace geo = robot_geometry;

constexpr double kPathStep = 2.0;        // mm between recorded path points
constexpr double kJoltThreshold = 5.0;   // mm/s of lost speed that counts as a jolt
constexpr double kBumpThreshold = 20.0;  // mm/s of lost speed that counts as a new bump
// A contact, counted as one bump however often the robot is stopped short in it, lasts while the
// robot touches and until it has been free this long or has moved this far from its last touch:
// a robot that pushes on while it turns or slides along a wall, or that lets go for a moment and
// pushes again, has bumped once.
constexpr double kContactGap = 0.1;    // s
constexpr double kContactLeave = 5.0;  // mm

// A wheel's speed after dt: braking toward standstill is faster than speeding up.
double slew(double speed, double wanted, double dt) {
  if (speed > 0.0 && wanted < speed) {
    return std::max(std::max(wanted, 0.0), speed - geo::kWheelBraking * dt);
  }
  if (speed < 0.0 && wanted > speed) {
    return std::min(std::min(wanted, 0.0), speed + geo::kWheelBraking * dt);
  }
  if (wanted > speed) return std::min(wanted, speed + geo::kWheelAcceleration * dt);
  return std::max(wanted, speed - geo::kWheelAcceleration * dt);
}

}  // namespace

double robot_model_note_frequency(int note) {
  if (note <= 0) return 0.0;
  return 440.0 * std::pow(2.0, (note - 49) / 12.0);
}

double RobotModelEvent::frequency() const {
  if (buzzer > 0.0) return buzzer;
  return robot_model_note_frequency(note);
}

RobotModel::RobotModel() {
  path_.reserve(kPathCapacity);
  sounds_.reserve(kSoundCapacity);
  timeline_.reserve(1024);
  proximity_.reserve(1024);
}

void RobotModel::set_still_at(Vec2 position, double heading) {
  position_ = position;
  previous_position_ = position;
  heading_ = wrap_angle(heading);
  left_speed_ = right_speed_ = 0.0;
  forward_acceleration_ = angular_speed_ = 0.0;
  velocity_ = jolt_ = {};
  jolt_left_ = 0.0;
  jolt_active_ = jolt_unread_ = false;
  in_contact_ = false;
  contact_lost_ = 0.0;
  contact_counted_ = false;
}

void RobotModel::place(Vec2 position, double heading, double time) {
  set_still_at(position, heading);
  path_.clear();
  path_.push_back({time, position});
  timeline_.clear();
  note_doing(time);
  bump_marks_.clear();
  bumps_marked_ = bumps_;
  proximity_.clear();
}

void RobotModel::put_down(Vec2 position, double heading, double time) {
  set_still_at(position, heading);
  add_path_point(time);
  path_.back().put_down = true;
}

Vec2 RobotModel::to_world(Vec2 local) const {
  return position_ + rotate(local, heading_);
}

double RobotModel::sound_frequency() const {
  if (command_.buzzer > 0.0) return command_.buzzer;
  return robot_model_note_frequency(command_.note);
}

void RobotModel::note_doing(double time) {
  RobotModelEvent now;
  now.time = time;
  now.left_wheel = command_.left_wheel;
  now.right_wheel = command_.right_wheel;
  now.left_led = command_.left_led;
  now.right_led = command_.right_led;
  now.buzzer = command_.buzzer;
  now.note = command_.note;
  now.tracer_mode = tracer_.mode();
  now.tracer_state = tracer_.state();
  // The speed matters only while the tracer drives; off, it would only add entries.
  now.tracer_speed = tracer_.active() ? tracer_.speed() : 0;
  if (!timeline_.empty() && timeline_.back().same_doing(now)) return;
  if (timeline_.size() >= kTimelineCapacity) return;
  if (!timeline_.empty() && timeline_.back().time == time) {
    timeline_.back() = now;  // two changes at one instant: the later one holds
    return;
  }
  timeline_.push_back(now);
}

void RobotModel::command(const RobotModelCommand& command, double time) {
  command_ = command;
  tracer_.command(command.line_tracer_mode, command.line_tracer_toggle, command.line_tracer_speed,
                  time);
  const double frequency = sound_frequency();
  const bool sounding = frequency > 0.0;
  if (sounding && !sounding_ && sounds_.size() < kSoundCapacity) {
    sounds_.push_back({time, position_, frequency});
  }
  sounding_ = sounding;
  note_doing(time);
}

void RobotModel::wanted_speeds(const Board& board, double time, double& left, double& right) {
  if (tracer_.active()) {
    tracer_.control(board, position_, heading_, time, left, right);
    return;
  }
  left = std::clamp(command_.left_wheel, -100, 100) * geo::kSpeedPerUnit;
  right = std::clamp(command_.right_wheel, -100, 100) * geo::kSpeedPerUnit;
}

void RobotModel::drive(double dt, double want_left, double want_right) {
  if (dt <= 0.0) return;
  const double old_left = left_speed_;
  const double old_right = right_speed_;
  left_speed_ = slew(left_speed_, want_left, dt);
  right_speed_ = slew(right_speed_, want_right, dt);
  const double pull = ((left_speed_ + right_speed_) - (old_left + old_right)) / 2.0 / dt;
  forward_acceleration_ += (pull - forward_acceleration_) * std::min(1.0, dt / geo::kDriveFilter);
  angular_speed_ = (right_speed_ - left_speed_) / geo::kWheelBase;
  previous_position_ = position_;
  // Along the arc driven at the step's mean wheel speeds, which is exact while the wheels
  // speed up or slow down evenly.
  const double forward = (left_speed_ + right_speed_ + old_left + old_right) / 4.0;
  const double turn =
      (right_speed_ + old_right - left_speed_ - old_left) / 2.0 / geo::kWheelBase * dt;
  Vec2 delta;
  if (std::abs(turn) < 1e-12) {
    delta = unit(heading_) * (forward * dt);
  } else {
    const double radius = forward * dt / turn;
    delta = {radius * (std::sin(heading_ + turn) - std::sin(heading_)),
             -radius * (std::cos(heading_ + turn) - std::cos(heading_))};
  }
  position_ = position_ + delta;
  heading_ = wrap_angle(heading_ + turn);
}

void RobotModel::settle(Vec2 position, double dt, bool collided, double time) {
  position_ = position;
  if (dt > 0.0) {
    const Vec2 velocity = (position_ - previous_position_) * (1.0 / dt);
    const Vec2 lost = velocity - velocity_;
    const bool stopped_short = collided && length(lost) > kJoltThreshold;
    if (in_contact_ && !collided &&
        (time - last_touch_time_ > kContactGap ||
         length(position_ - last_touch_place_) > kContactLeave)) {
      in_contact_ = false;
    }
    if (stopped_short && !in_contact_) {
      in_contact_ = true;
      contact_lost_ = 0.0;
      contact_counted_ = false;
    }
    if (collided && in_contact_) {
      last_touch_time_ = time;
      last_touch_place_ = position_;
    }
    if (stopped_short) {
      if (!jolt_active_) jolt_ = {};
      // A contact may begin with a step that only grazes the wall and lose most of its speed in
      // the next ones: the bump is counted once the contact as a whole has lost enough.
      contact_lost_ += length(lost);
      if (!contact_counted_ && contact_lost_ > kBumpThreshold) {
        ++bumps_;
        contact_counted_ = true;
      }
      jolt_ = jolt_ + lost * (1.0 / geo::kImpactTime);
      jolt_active_ = true;
      jolt_unread_ = true;
      jolt_left_ = geo::kJoltHold;
    } else if (jolt_active_) {
      jolt_left_ -= dt;
      if (jolt_left_ <= 0.0 && !jolt_unread_) jolt_active_ = false;
    }
    velocity_ = velocity;
  }
  if (path_.empty() || length(position_ - path_.back().position) >= kPathStep) {
    add_path_point(time);
  }
  mark_bumps(time);
  // The line tracer changes its state on its own as it drives.
  note_doing(time);
}

// Every bump the count holds gets its mark, wherever in the step it was counted.
void RobotModel::mark_bumps(double time) {
  while (bumps_marked_ < bumps_) {
    ++bumps_marked_;
    if (bump_marks_.size() < kBumpCapacity) bump_marks_.push_back({time, position_});
  }
}

void RobotModel::add_path_point(double time) {
  if (path_.size() == kPathCapacity) {
    // Keep every other point so the whole run still fits in the reserved space.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < path_.size(); k += 2) path_[kept++] = path_[k];
    path_.resize(kept);
  }
  path_.push_back({time, position_});
}

void RobotModel::sensors_sent(const RobotModelSensors& sent, double time) {
  last_sensors_ = sent;
  const bool changed = proximity_.empty() || proximity_.back().left != sent.left_proximity ||
                       proximity_.back().right != sent.right_proximity;
  if (changed && proximity_.size() < kProximityCapacity) {
    if (!proximity_.empty() && proximity_.back().time == time) {
      proximity_.back() = {time, sent.left_proximity, sent.right_proximity};
    } else {
      proximity_.push_back({time, sent.left_proximity, sent.right_proximity});
    }
  }
  jolt_unread_ = false;
  if (jolt_left_ <= 0.0) jolt_active_ = false;
}

Vec2 RobotModel::acceleration() const {
  const double forward = (left_speed_ + right_speed_) / 2.0;
  // Motion from the wheels: along the heading and the centripetal part across it.
  Vec2 local{forward_acceleration_, forward * angular_speed_};
  if (jolt_active_) local = local + rotate(jolt_, -heading_);
  return local;
}

}  // namespace vantle::sim

// Stepping the world: robots drive, collide with walls and each other, hands move; sensors
// are read from the resulting geometry.
#include "sim/world/world.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/world/robot_model_geometry.hpp"

namespace vantle::sim {
namespace {

namespace geo = robot_geometry;

// Rounds to the nearest integer, halves away from zero, before limiting. The bounds are cast to
// long because std::clamp needs all three arguments of one type and lround returns long.
int clamp_count(double value, int low, int high) {
  return static_cast<int>(
      std::clamp(std::lround(value), static_cast<long>(low), static_cast<long>(high)));
}

}  // namespace

World::World(WorldSetup setup) : setup_(std::move(setup)) {
  robots_.resize(setup_.robots.size());
  scratch_.resize(robots_.size());
  collided_.resize(robots_.size());
  // Two slots per robot, input a at 2 * index and input b right after it. -1 means nobody has set
  // the input, so it follows its timed pattern.
  held_.assign(2 * robots_.size(), -1);
  for (std::size_t k = 0; k < robots_.size(); ++k) {
    robots_[k].place(setup_.robots[k].position, setup_.robots[k].heading, 0.0);
  }
  // Hands that go with a robot get their pose at time 0 from the middle of its front edge, so they
  // are in place before the first step. An index that names no robot leaves the hand as set up.
  for (WorldHand& hand : setup_.hands) {
    if (const RobotModel* r = robot(hand.robot())) {
      hand.update(0.0, r->to_world({geo::kBodyRadius, 0.0}), r->heading());
    }
  }
}

const RobotModel* World::robot(int index) const {
  if (index < 0 || index >= robot_count()) return nullptr;
  return &robots_[static_cast<std::size_t>(index)];
}

RobotModel* World::robot(int index) {
  if (index < 0 || index >= robot_count()) return nullptr;
  return &robots_[static_cast<std::size_t>(index)];
}

void World::step(double dt) {
  // The small tolerance drops the rounding remainder of the repeated subtraction, which would
  // otherwise cost one more, nearly empty substep.
  while (dt > 1e-12) {
    const double h = std::min(dt, kMaxStep);
    substep(h);
    dt -= h;
  }
}

// Time never runs back: a target at or before the present changes nothing.
void World::advance_to(double time) {
  if (time > time_) step(time - time_);
}

// Every robot drives before any overlap is resolved, so no robot reacts to another's half-finished
// step. Results stay in scratch_ until settle, which needs the starting position that drive saved
// to work out the velocity.
void World::substep(double dt) {
  for (WorldHand& hand : setup_.hands) {
    if (const RobotModel* r = robot(hand.robot())) {
      hand.update(time_, r->to_world({geo::kBodyRadius, 0.0}), r->heading());
    }
  }
  const std::size_t n = robots_.size();
  for (std::size_t k = 0; k < n; ++k) {
    double left = 0.0;
    double right = 0.0;
    robots_[k].wanted_speeds(setup_.board, time_, left, right);
    robots_[k].drive(dt, left, right);
    scratch_[k] = robots_[k].position();
    collided_[k] = 0;
  }
  const double contact = 2.0 * geo::kBodyRadius;
  // Each pair is parted once, half the overlap each: centres 50 mm apart with a contact distance
  // of 52 move 1 mm each. Parting a later pair can bring an earlier one together again; the next
  // substep takes that up.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const Vec2 apart = scratch_[j] - scratch_[i];
      const double dist = length(apart);
      if (dist >= contact) continue;
      // Coinciding centres give no direction, so the x axis is used instead of dividing by zero.
      const Vec2 normal = dist > 1e-9 ? apart * (1.0 / dist) : Vec2{1.0, 0.0};
      const double push = (contact - dist) / 2.0;
      scratch_[i] = scratch_[i] - normal * push;
      scratch_[j] = scratch_[j] + normal * push;
      collided_[i] = collided_[j] = 1;
    }
  }
  // The clock moves on before settling, so path points, bumps and timeline entries carry the time
  // at the end of the substep.
  time_ += dt;
  for (std::size_t k = 0; k < n; ++k) {
    // Walls come after the robot pairs and so have the last word on where a robot ends up.
    if (setup_.walls.push_out(scratch_[k], geo::kBodyRadius)) collided_[k] = 1;
    robots_[k].settle(scratch_[k], dt, collided_[k] != 0, time_);
  }
}

void World::command(int index, const RobotModelCommand& command) {
  if (RobotModel* r = robot(index)) r->command(command, time_);
}

int World::floor_reading(int index, Vec2 local) const {
  const RobotModel* r = robot(index);
  if (r == nullptr) return 0;
  // The reading runs linearly between white and black: a spot half on a line gives 100 - 90 * 0.5
  // = 55.
  const double black = setup_.board.black_fraction(r->to_world(local), geo::kFloorSpotRadius);
  return clamp_count(geo::kFloorWhite - (geo::kFloorWhite - geo::kFloorBlack) * black, 0, 255);
}

// Distance to the nearest wall, present hand or other robot along the ray. A negative result from
// the ray helpers counts as no hit.
double World::obstacle_distance(int index, Vec2 origin, Vec2 dir, double max) const {
  double best = setup_.walls.ray_distance(origin, dir, max);
  for (const WorldHand& hand : setup_.hands) {
    if (!hand.present()) continue;
    const double t = ray_segment_distance(origin, dir, hand.a(), hand.b());
    if (t >= 0.0 && t < best) best = t;
  }
  for (int k = 0; k < robot_count(); ++k) {
    // The robot's own body is skipped because its proximity sensors sit on the rim of its disc (24
    // and 10 give a radius of 26).
    if (k == index) continue;
    const double t = ray_circle_distance(
        origin, dir, robots_[static_cast<std::size_t>(k)].position(), geo::kBodyRadius);
    if (t >= 0.0 && t < best) best = t;
  }
  return best;
}

int World::proximity_reading(int index, Vec2 local, double angle) const {
  const RobotModel* r = robot(index);
  if (r == nullptr) return 0;
  const Vec2 origin = r->to_world(local);
  double nearest = geo::kProximityRange;
  // For the left sensor the rays point 0.06, 0.2 and 0.34 radians left of the heading; the nearest
  // hit decides. At 25 mm the reading is 255 / e, rounded to 94.
  for (int ray = -1; ray <= 1; ++ray) {
    const Vec2 dir = unit(r->heading() + angle + ray * geo::kProximitySpread);
    nearest = std::min(nearest, obstacle_distance(index, origin, dir, geo::kProximityRange));
  }
  if (nearest >= geo::kProximityRange) return 0;
  return clamp_count(255.0 * std::exp(-nearest / geo::kProximityFalloff), 0, 255);
}

int World::input_a(int io_mode) const {
  const double period = setup_.inputs.potentiometer_period;
  double level = 0.0;
  if (period > 0.0) {
    const double u = std::fmod(time_, period) / period;
    // A triangle wave, up in the first half of the period and down in the second. At a quarter of
    // the period the level is 0.5, and 127.5 rounds to 128, just enough for a digital 1.
    level = u < 0.5 ? 2.0 * u : 2.0 - 2.0 * u;
  }
  const int value = clamp_count(255.0 * level, 0, 255);
  if (io_mode == 0) return value;
  if (io_mode >= 1 && io_mode <= 3) return value >= 128 ? 1 : 0;
  return 0;
}

int World::input_b(int io_mode) const {
  const double period = setup_.inputs.button_period;
  // Released in the first half of each period and pressed in the second; without a period it is
  // never pressed. Pressed reads low, in analog and digital modes alike.
  const bool pressed = period > 0.0 && std::fmod(time_, period) >= period / 2.0;
  if (io_mode == 0) return pressed ? 0 : 255;
  if (io_mode >= 1 && io_mode <= 3) return pressed ? 0 : 1;
  return 0;
}

// A value set through set_input overrides the timed pattern. Here pressed reads high, the opposite
// of input b.
int World::input_a(int robot, int io_mode) const {
  const int held = input_held(robot, 0);
  if (held < 0) return input_a(io_mode);
  if (io_mode == 0) return held != 0 ? 255 : 0;
  if (io_mode >= 1 && io_mode <= 3) return held;
  return 0;
}

int World::input_b(int robot, int io_mode) const {
  const int held = input_held(robot, 1);
  if (held < 0) return input_b(io_mode);
  if (io_mode == 0) return held != 0 ? 0 : 255;
  if (io_mode >= 1 && io_mode <= 3) return held != 0 ? 0 : 1;
  return 0;
}

bool World::inside(Vec2 p) const {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= setup_.low.x && p.x <= setup_.high.x &&
         p.y >= setup_.low.y && p.y <= setup_.high.y;
}

// Returns the hand's index, or -1 if the pose is unusable or kMaxHands are already present.
// Removed hands do not count toward the limit.
int World::add_hand(Vec2 middle, double facing) {
  if (!inside(middle) || !std::isfinite(facing)) return -1;
  const auto present = std::count_if(setup_.hands.begin(), setup_.hands.end(),
                                     [](const WorldHand& h) { return !h.removed(); });
  if (present >= kMaxHands) return -1;
  // A hand taken away leaves its place for the next, so the list stays short however often
  // the user adds and removes; its record goes on.
  for (std::size_t k = 0; k < setup_.hands.size(); ++k) {
    if (setup_.hands[k].removed()) {
      // The new hand takes over the old index, so an index stands for one hand only until that
      // hand is removed.
      setup_.hands[k].place(middle, facing, time_);
      return static_cast<int>(k);
    }
  }
  setup_.hands.push_back(WorldHand::placed(middle, facing, time_));
  return static_cast<int>(setup_.hands.size()) - 1;
}

int World::move_hand(int hand, Vec2 middle, double facing) {
  if (hand < 0 || hand >= static_cast<int>(setup_.hands.size())) return 0;
  WorldHand& h = setup_.hands[static_cast<std::size_t>(hand)];
  if (h.removed() || !inside(middle) || !std::isfinite(facing)) return 0;
  h.place(middle, facing, time_);
  return 1;
}

int World::remove_hand(int hand) {
  if (hand < 0 || hand >= static_cast<int>(setup_.hands.size())) return 0;
  WorldHand& h = setup_.hands[static_cast<std::size_t>(hand)];
  if (h.removed()) return 0;
  h.remove(time_);
  return 1;
}

int World::put_robot(int index, Vec2 position, double heading) {
  RobotModel* r = robot(index);
  if (r == nullptr || !inside(position) || !std::isfinite(heading)) return 0;
  // Only walls are considered here; an overlap with another robot is parted in the next substep.
  setup_.walls.push_out(position, geo::kBodyRadius);
  r->put_down(position, heading, time_);
  return 1;
}

int World::set_input(int index, int input, bool pressed) {
  if (robot(index) == nullptr || input < 0 || input > 1) return 0;
  // Releasing stores 0, not -1, so the input stays released instead of going back to its timed
  // pattern.
  held_[2 * static_cast<std::size_t>(index) + static_cast<std::size_t>(input)] = pressed ? 1 : 0;
  return 1;
}

int World::input_held(int index, int input) const {
  if (robot(index) == nullptr || input < 0 || input > 1) return -1;
  return held_[2 * static_cast<std::size_t>(index) + static_cast<std::size_t>(input)];
}

// Each call counts as a packet sent: it updates the robot's proximity record and lets a jolt end.
// An unknown index returns default readings and records nothing.
RobotModelSensors World::sensors(int index) {
  RobotModelSensors s;
  RobotModel* r = robot(index);
  if (r == nullptr) return s;
  const RobotModelCommand& c = r->last_command();
  s.signal_strength = -50 - 2 * index;
  s.left_proximity = proximity_reading(index, geo::kLeftProximitySensor, geo::kProximityAngle);
  s.right_proximity = proximity_reading(index, geo::kRightProximitySensor, -geo::kProximityAngle);
  s.left_floor = floor_reading(index, geo::kLeftFloorSensor);
  s.right_floor = floor_reading(index, geo::kRightFloorSensor);
  // Counts per g halve with each range step, from 16384 at range 0 to 2048 at range 3. Losing 200
  // mm/s in a collision is about 2.04 g, which is cut off at 32767 at range 0 but fits at range 1.
  const double counts =
      geo::kCountsPerG / static_cast<double>(1 << std::clamp(c.config_gravity, 0, 3));
  const Vec2 a = r->acceleration();
  s.acceleration[0] = clamp_count(a.x / geo::kGravity * counts, -32768, 32767);
  s.acceleration[1] = clamp_count(a.y / geo::kGravity * counts, -32768, 32767);
  s.acceleration[2] = clamp_count(counts, -32768, 32767);
  s.light = setup_.light;
  s.temperature = setup_.temperature;
  s.input_a = input_a(index, c.io_mode_a);
  s.input_b = input_b(index, c.io_mode_b);
  s.line_tracer_state = r->tracer().state();
  // This must follow the acceleration reading, since it may end the jolt that the packet is meant
  // to carry.
  r->sensors_sent(s, time_);
  if (observer_ != nullptr) observer_->on_sensors(*this, index, s);
  return s;
}

}  // namespace vantle::sim

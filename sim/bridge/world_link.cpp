// Glue between virtual bridges and the world.
#include "sim/bridge/world_link.hpp"

namespace vantle::sim {

// Carries motoring values from bridge packets into a shared world and the world's sensor values
// back into the packets. attach makes a bridge call on_packet, which under the link's mutex first
// advances the world, then passes on a new command or a stop, and last fills in the sensors.
// with_world gives other code the same world under the same mutex, so bridges and onlookers take
// turns. heard_ keeps one record per robot, sized when the link is built.
RobotModelCommand world_link_command(const MotoringState& m) {
  RobotModelCommand c;
  c.left_wheel = m.left_wheel;
  c.right_wheel = m.right_wheel;
  c.left_led = m.left_led;
  c.right_led = m.right_led;
  c.buzzer = m.buzzer_hz();
  c.note = m.note;
  c.line_tracer_mode = m.line_tracer_mode;
  c.line_tracer_speed = m.line_tracer_speed;
  // The world's command carries the toggle as a number: true becomes 128, false 0.
  c.line_tracer_toggle = m.line_tracer_toggle ? 128 : 0;
  c.io_mode_a = m.io_mode_a;
  c.io_mode_b = m.io_mode_b;
  c.output_a = m.output_a;
  c.output_b = m.output_b;
  c.config_proximity = m.config_proximity;
  c.config_gravity = m.config_gravity;
  c.config_band_width = m.config_band_width;
  c.topology = m.topology;
  return c;
}

void world_link_sensors(const RobotModelSensors& from, SensorState& to) {
  to.signal_strength = from.signal_strength;
  to.left_proximity = from.left_proximity;
  to.right_proximity = from.right_proximity;
  to.left_floor = from.left_floor;
  to.right_floor = from.right_floor;
  to.acceleration_x = from.acceleration[0];
  to.acceleration_y = from.acceleration[1];
  to.acceleration_z = from.acceleration[2];
  to.light = from.light;
  to.temperature_raw = temperature_raw_from_celsius(from.temperature);
  to.input_a = from.input_a;
  to.input_b = from.input_b;
  to.line_tracer_state = from.line_tracer_state;
}

WorldLink::WorldLink(World& world, std::chrono::steady_clock::time_point start)
    : world_(world), start_(start), heard_(static_cast<std::size_t>(world.robot_count())) {}

// Starts at simulated time 0, so world time equals the clock's time in seconds. Only the clock's
// address is kept.
WorldLink::WorldLink(World& world, const SimClock& clock)
    : world_(world),
      clock_(&clock),
      start_(SimClock::to_time_point(0)),
      heard_(static_cast<std::size_t>(world.robot_count())) {}

std::chrono::steady_clock::time_point WorldLink::now() const {
  return clock_ != nullptr ? clock_->now() : std::chrono::steady_clock::now();
}

void WorldLink::attach(VirtualBridge& bridge, int robot) {
  bridge.set_packet_callback([this, robot](PacketContext& context) { on_packet(robot, context); });
}

void WorldLink::advance(std::chrono::steady_clock::time_point now) {
  if (clock_ != nullptr &&
      clock_->record().mode.load(std::memory_order_acquire) == SIM_CLOCK_LOCKSTEP) {
    // In lockstep the world moves a whole tick at a time, whoever looks at it in between, so
    // that its steps, and so the run, repeat exactly.
    const int64_t ns = SimClock::to_ns(now);
    // Rounds down to a tick's start: if a tick were 10 ns, 37 would become 30, and further calls
    // up to 39 would ask for the same world time.
    now = SimClock::to_time_point(ns - ns % SimClock::kTickNs);
  }
  world_.advance_to(std::chrono::duration<double>(now - start_).count());
}

void WorldLink::with_world(std::chrono::steady_clock::time_point now,
                           const std::function<void(World&)>& use) {
  // The mutex is not recursive, so `use` must not call with_world or on_packet on this link.
  std::lock_guard<std::mutex> lock(mutex_);
  advance(now);
  use(world_);
}

bool WorldLink::heard_recently(int robot, std::chrono::steady_clock::time_point now) const {
  if (robot < 0 || robot >= static_cast<int>(heard_.size())) return false;
  const Heard& heard = heard_[static_cast<std::size_t>(robot)];
  // The bound matches on_packet's: a silence of exactly kSilence still counts as heard, anything
  // longer does not.
  return heard.packets > 0 && !heard.stopped && now - heard.when <= kSilence;
}

void WorldLink::on_packet(int robot, PacketContext& context) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Advancing comes before any new command, so the time already passed is simulated under the old
  // one.
  advance(context.now);
  if (robot < 0 || robot >= static_cast<int>(heard_.size())) return;
  Heard& heard = heard_[static_cast<std::size_t>(robot)];
  // Before the first packet from the PC the robot keeps its own defaults.
  if (context.valid_motoring != heard.packets) {
    heard.packets = context.valid_motoring;
    heard.when = context.now;
    heard.stopped = false;
    heard.last = world_link_command(context.motoring);
    world_.command(robot, heard.last);
  } else if (heard.packets > 0 && !heard.stopped && context.now - heard.when > kSilence) {
    // Set so that the stop is sent once per silence; the next motoring packet clears it. LEDs and
    // the other fields keep their last values, since `still` starts as a copy of the last command.
    heard.stopped = true;
    RobotModelCommand still = heard.last;
    still.left_wheel = still.right_wheel = 0;
    still.buzzer = 0.0;
    still.note = 0;
    still.line_tracer_mode = 0;
    world_.command(robot, still);
  }
  world_link_sensors(world_.sensors(robot), context.sensors);
}

}  // namespace vantle::sim

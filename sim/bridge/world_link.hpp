// Puts a shared world behind virtual bridges: before each sensory packet a bridge's callback
// advances the world to the present, hands the robot the motoring packet that came since the
// last one and fills the packet from the robot's sensors. A robot that has heard nothing from
// its PC for kSilence stops its wheels, sound and line tracer, so that a program that died
// while driving does not leave it running. Also the conversions between the packet fields and
// the world's robot values.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/bridge/bridge_codec.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "sim/clock/sim_clock.hpp"
#include "sim/world/robot_model_command.hpp"
#include "sim/world/robot_model_sensors.hpp"
#include "sim/world/world.hpp"

namespace vantle::sim {

RobotModelCommand world_link_command(const MotoringState& motoring);
void world_link_sensors(const RobotModelSensors& from, SensorState& to);

class WorldLink {
 public:
  static constexpr std::chrono::milliseconds kSilence{1000};

  // The world's clock starts at `start`: world time t is start + t seconds.
  WorldLink(World& world, std::chrono::steady_clock::time_point start);
  // The world's time is `clock`'s simulated time, which must outlive the link.
  WorldLink(World& world, const SimClock& clock);

  // The present on the link's clock (the steady clock when it has none).
  std::chrono::steady_clock::time_point now() const;
  const SimClock* clock() const { return clock_; }

  // Installs the callback on `bridge` that plays robot `robot` of the world. The link must
  // outlive the bridge's running (stop the bridge or remove its callback first).
  void attach(VirtualBridge& bridge, int robot);

  // Advances the world to `now` and runs `use` with it, under the link's lock.
  void with_world(std::chrono::steady_clock::time_point now,
                  const std::function<void(World&)>& use);

  // Whether a program is talking to the robot: a motoring packet came within kSilence. Call it
  // only from within with_world's `use`, which holds the lock.
  bool heard_recently(int robot, std::chrono::steady_clock::time_point now) const;

  // The callback's work for one packet, exposed for tests.
  void on_packet(int robot, PacketContext& context);

 private:
  struct Heard {
    std::uint64_t packets = 0;  // valid motoring packets the bridge had received
    std::chrono::steady_clock::time_point when{};
    RobotModelCommand last{};
    bool stopped = false;
  };

  void advance(std::chrono::steady_clock::time_point now);

  World& world_;
  const SimClock* clock_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

}  // namespace vantle::sim

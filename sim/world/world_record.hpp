// The record of a run: one entry per robot each time its sensors are read for a sensory packet
// (every 20 ms of world time while a program talks to it), holding where the robot was, what
// it was doing and what it reported. The trace file is written from it and challenges are
// judged on it, so both see the same run.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/world/robot_model_sensors.hpp"
#include "sim/world/world.hpp"

namespace vantle::sim {

struct WorldRecordEntry {
  double time = 0.0;  // s of world time
  int robot = 0;
  double x = 0.0;        // mm
  double y = 0.0;        // mm
  double heading = 0.0;  // degrees, -180..180, 0 east, 90 north
  int left_wheel = 0;    // -100..100, as commanded
  int right_wheel = 0;
  int left_led = 0;  // colour codes 0..7: bit 2 red, bit 1 green, bit 0 blue
  int right_led = 0;
  double buzzer = 0.0;  // Hz
  int note = 0;         // 0 silent, 1..88
  int tracer_mode = 0;
  RobotModelSensors sensors;
  int bumps = 0;  // counted since the start
};

class WorldRecorder final : public WorldObserver {
 public:
  // About eleven hours of one robot, or an hour of ten; later entries are dropped and counted.
  static constexpr std::size_t kCapacity = std::size_t{1} << 21;

  void on_sensors(const World& world, int robot, const RobotModelSensors& sent) override;

  const std::vector<WorldRecordEntry>& entries() const { return entries_; }
  std::size_t dropped() const { return dropped_; }

 private:
  std::vector<WorldRecordEntry> entries_;
  std::size_t dropped_ = 0;
};

// Colour names of the codes 0..7, "off" to "white".
const char* world_record_colour(int code);

}  // namespace vantle::sim

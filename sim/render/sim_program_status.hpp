// What quibbit-sim shows of each robot: a snapshot of its state taken from the world, the live
// status line drawn on a terminal, and the log line written when something it does changes.
#pragma once

#include <string>

#include "sim/world/world.hpp"

namespace vantle::sim {

struct SimProgramStatus {
  double time = 0.0;  // world time, s
  Vec2 position{};
  double heading = 0.0;  // radians
  int left_wheel = 0;
  int right_wheel = 0;
  int left_led = 0;
  int right_led = 0;
  double buzzer = 0.0;
  int note = 0;
  int tracer_mode = 0;
  int tracer_state = 0;
  int io_mode_a = 0;
  int io_mode_b = 0;
  int output_a = 0;
  int output_b = 0;
  int bumps = 0;
  // What the robot's last sensory packet reported.
  int left_proximity = 0;
  int right_proximity = 0;
  int left_floor = 0;
  int right_floor = 0;
  double acceleration[3] = {0.0, 0.0, 0.0};  // g: x forward, y left, z up
  int input_a = 0;
  int input_b = 0;

  static SimProgramStatus of(const World& world, int robot);

  // Whether anything the robot does (not where it is) differs.
  bool same_doing(const SimProgramStatus& other) const;

  // One terminal line, at most `width` characters: whole fields only, the least needed ones
  // left out first when the terminal is narrow.
  std::string status_line(int robot, int width) const;
  // One log line, without the newline.
  std::string log_line(int robot) const;
};

// Names for the display: "off", "blue", ..., "white"; "C4", "A#5" for piano keys.
const char* sim_program_led_name(int code);
std::string sim_program_note_name(int note);
// The line tracer in words: "off", "following the line", "left at crossing: turning", ...
std::string sim_program_tracer_name(int mode, int state);
// A number rounded to `decimals` places, never "-0".
std::string sim_program_number(double value, int decimals = 0);

}  // namespace vantle::sim

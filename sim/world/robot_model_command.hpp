// What a simulated robot was last told by its motoring packet, in the packet's own units.
#pragma once

namespace vantle::sim {

struct RobotModelCommand {
  int left_wheel = 0;   // -100..100
  int right_wheel = 0;  // -100..100
  int left_led = 0;     // colour code 0..7: bit 2 red, bit 1 green, bit 0 blue
  int right_led = 0;
  double buzzer = 0.0;  // Hz
  int note = 0;         // 0 silent, 1..88 piano keys (49 is A4, 440 Hz)
  int line_tracer_mode = 0;
  int line_tracer_speed = 5;   // 1..8
  int line_tracer_toggle = 0;  // 0 or 128: bit 7 of the line-tracer byte
  int io_mode_a = 0;           // 0 analog input, 1..3 digital input, 8.. outputs
  int io_mode_b = 0;
  int output_a = 0;
  int output_b = 0;
  int config_proximity = 2;
  int config_gravity = 0;  // accelerometer range: +-2 g shifted left by this
  int config_band_width = 3;
  int topology = 0;
};

}  // namespace vantle::sim

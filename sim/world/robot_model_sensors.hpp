// One set of sensor readings of a simulated robot, in the sensory packet's own units.
#pragma once

namespace vantle::sim {

struct RobotModelSensors {
  int signal_strength = -50;  // dBm
  int left_proximity = 0;     // 0..255, larger is nearer
  int right_proximity = 0;
  int left_floor = 100;  // 0..255: white paper about 100, a black line about 10
  int right_floor = 100;
  int acceleration[3] = {0, 0, 0};  // x forward, y left, z up; 1 g = 16384 >> gravity range
  int light = 0;
  int temperature = 0;  // degrees Celsius
  int input_a = 0;
  int input_b = 0;
  int line_tracer_state = 0;
};

}  // namespace vantle::sim

// Field reset of the Quibbit robot record.
#include "vantle/quibbit/quibbit_robot.hpp"

namespace vantle {

void _quibbit_reset_fields(QuibbitRobot* robot) {
  if (robot == nullptr) return;
  constexpr auto relaxed = std::memory_order_relaxed;
  robot->left_wheel.store(0, relaxed);
  robot->right_wheel.store(0, relaxed);
  robot->buzzer.store(0.0f, relaxed);
  robot->output_a.store(0, relaxed);
  robot->output_b.store(0, relaxed);
  robot->topology.store(0, relaxed);
  robot->left_led.store(0, relaxed);
  robot->right_led.store(0, relaxed);
  robot->note.store(0, relaxed);
  robot->line_tracer_mode.store(0, relaxed);
  robot->line_tracer_speed.store(5, relaxed);
  robot->io_mode_a.store(0, relaxed);
  robot->io_mode_b.store(0, relaxed);
  robot->config_proximity.store(2, relaxed);
  robot->config_gravity.store(0, relaxed);
  robot->config_band_width.store(3, relaxed);
  robot->light.store(0, relaxed);
  robot->temperature.store(0, relaxed);
  robot->line_tracer_mode_written.store(0, relaxed);
  robot->line_tracer_toggle.store(0, relaxed);
  robot->line_tracer_state.store(0, relaxed);
  // Release: a reader that sees the idle phase also sees the cleared fields above.
  robot->line_tracer_event_phase.store(0, std::memory_order_release);
}

}  // namespace vantle

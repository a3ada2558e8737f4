// The Quibbit robot record: the base Robot, then the outgoing motoring state that the runner's
// device copy fills and the I/O thread's encoder reads, then the driver's bookkeeping.
//
// Sharing: every field below is an atomic word. The motoring fields pass from the runner's thread
// to the I/O thread; line_tracer_mode_written is stored with release after line_tracer_mode and
// taken by the encoder with one exchange (acquire), so an encoder that finds it set sees the mode
// it announces, and a mode copied while a packet is being built goes out in the next one.
// light, temperature and the line-tracer toggle, state and phase belong to the I/O thread (and
// reset). tempo and the board fields belong to the commands and their evaluators; checked to the
// lifecycle.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantle/platform/sleep.hpp"
#include "vantle/robots/robot.hpp"

namespace vantle {

struct QuibbitRobot : Robot {
  std::atomic<int32_t> left_wheel{0};
  std::atomic<int32_t> right_wheel{0};
  std::atomic<float> buzzer{0.0f};
  std::atomic<int32_t> output_a{0};
  std::atomic<int32_t> output_b{0};
  std::atomic<int32_t> topology{0};
  std::atomic<int32_t> left_led{0};
  std::atomic<int32_t> right_led{0};
  std::atomic<int32_t> note{0};
  std::atomic<int32_t> line_tracer_mode{0};
  std::atomic<int32_t> line_tracer_speed{5};
  std::atomic<int32_t> io_mode_a{0};
  std::atomic<int32_t> io_mode_b{0};
  std::atomic<int32_t> config_proximity{2};
  std::atomic<int32_t> config_gravity{0};
  std::atomic<int32_t> config_band_width{3};
  std::atomic<int32_t> light{0};
  std::atomic<int32_t> temperature{0};
  std::atomic<double> tempo{60.0};
  std::atomic<int32_t> line_tracer_mode_written{0};
  std::atomic<int32_t> line_tracer_toggle{0};
  std::atomic<int32_t> line_tracer_state{0};
  std::atomic<int32_t> line_tracer_event_phase{0};
  std::atomic<int32_t> board_count{0};
  std::atomic<int32_t> board_state{0};
  // 1 once the robot has been reported to the runner as checked; taken with one exchange by
  // whichever of the I/O thread (first decoded line) and creation (no bridge, time limit) comes
  // first, so the report is made exactly once. Not touched by reset.
  std::atomic<int32_t> checked{0};
  // 1 while _quibbit_create is still working on the robot (it is in the group and the runner
  // by then); dispose waits for it to drop, so a robot is never released under its creation.
  std::atomic<int32_t> creating{0};
  // The Connector creation is probing with, published so that dispose can cut the probe short.
  std::atomic<Connector*> probing{nullptr};
  // Ends the I/O thread's wait for bytes when the robot is disposed. Set before the robot is
  // published, freed after its thread has been joined; null when it could not be made (the
  // waits then run their full limit).
  PlatformWaker* io_waker{nullptr};
};

// Puts the motoring fields back to their creation values and clears light, temperature and the
// four line-tracer fields; tempo and the board fields are left alone.
void _quibbit_reset_fields(QuibbitRobot* robot);

}  // namespace vantle

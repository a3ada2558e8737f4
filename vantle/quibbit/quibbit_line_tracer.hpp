// The robot's built-in line tracer, by robot slot: selecting a mode (and, for the modes that are
// single manoeuvres, waiting for the robot to report their end) and setting its speed.
#pragma once

#include <cstdint>

#include <vantle/vantle.hpp>

namespace vantle {

// The value of LineTracerState with which the robot reports the end of a manoeuvre.
inline constexpr int32_t QUIBBIT_LINE_TRACER_DONE = 0x40;

// 1 for the modes after which the robot reports the end of a manoeuvre (4-7 and 11-14).
int32_t _quibbit_line_tracer_mode_waits(int32_t mode);

// Stops both wheels, selects the mode (the device clamps it to 0-15) and, when the mode as given
// is a manoeuvre, waits with wait_until on the evaluator until the robot reports its end.
void _quibbit_line_tracer_mode(int32_t slot, int32_t mode, Evaluator evaluator);
// The line-tracer evaluator: 1 when the slot holds no robot, or when LineTracerState raised its
// event in this cycle with the value 0x40; else 0.
int32_t _quibbit_line_tracer_mode_callback(int32_t slot);
// LineTracerSpeed := the speed truncated toward zero (the device clamps it to 1-8); no wait.
void _quibbit_line_tracer_speed(int32_t slot, double speed);

// The slot-0 evaluator used by quibbit_line_tracer_mode; the argument is ignored.
int32_t _quibbit_line_tracer_mode_evaluate(void* arg);

}  // namespace vantle

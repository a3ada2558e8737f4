// Board navigation, by robot slot: one step forward to the next crossing line, a left turn or a
// right turn on a board of lines read by the two floor sensors. Each starting command sets the
// wheels, puts the robot's board state machine in state 1 with a zero count and waits with
// wait_until on the given evaluator, which the runner calls once per cycle; the evaluator reads
// the floor sensors, steers, and gives 1 when the step is done (or the slot holds no robot).
//
// Arithmetic is single-precision float; each result is truncated toward zero before it is
// written, and the wheel devices clamp it to -100..100.
#pragma once

#include <cstdint>

#include <vantle/vantle.hpp>

namespace vantle {

inline constexpr int32_t QUIBBIT_BOARD_BASE_SPEED = 45;
inline constexpr float QUIBBIT_BOARD_FORWARD_GAIN = 0.25f;
inline constexpr float QUIBBIT_BOARD_ALIGNMENT_GAIN = 0.5f;
// Both floor readings at or below this count toward a crossing line.
inline constexpr int32_t QUIBBIT_BOARD_CROSSING_MAX = 49;
// A turn's floor reading above this is high, below the low one low.
inline constexpr int32_t QUIBBIT_BOARD_HIGH_ABOVE = 50;
inline constexpr int32_t QUIBBIT_BOARD_LOW_BELOW = 20;
// A turn ends once (turning side − other side) is at least this.
inline constexpr int32_t QUIBBIT_BOARD_ALIGNMENT_LIMIT = -14;
inline constexpr int32_t QUIBBIT_BOARD_READINGS_PER_STATE = 2;
inline constexpr int32_t QUIBBIT_BOARD_FORWARD_RUN_OUT = 10;

void _quibbit_board_forward(int32_t slot, Evaluator evaluator);
void _quibbit_board_left(int32_t slot, Evaluator evaluator);
void _quibbit_board_right(int32_t slot, Evaluator evaluator);

// One cycle of each state machine: 1 when finished or when the slot holds no robot, else 0.
int32_t _quibbit_board_forward_callback(int32_t slot);
int32_t _quibbit_board_left_callback(int32_t slot);
int32_t _quibbit_board_right_callback(int32_t slot);

// The slot-0 evaluators used by the free functions; the argument is ignored.
int32_t _quibbit_board_forward_evaluate(void* arg);
int32_t _quibbit_board_left_evaluate(void* arg);
int32_t _quibbit_board_right_evaluate(void* arg);

}  // namespace vantle

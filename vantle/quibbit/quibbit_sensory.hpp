// The robot-to-PC half of the Quibbit wire protocol: the decoder of a 54-byte sensory line into
// the sensor devices, with the line-tracer event phases that ride on it.
#pragma once

#include <cstdint>

namespace vantle {

struct QuibbitRobot;

// Positions of a sensory line that carry values (the rest is not interpreted).
inline constexpr int32_t QUIBBIT_SENSORY_FIRST_VALUE = 6;
inline constexpr int32_t QUIBBIT_SENSORY_END_VALUES = 40;

// 1 when every position the decoder reads holds a hex digit (either case): 6-31 and 34-39, and
// 32-33 when the selector at 28-29 is 0 (light); else 0, also for a line that ends (NUL) before
// position 6. Reads no further than the first bad character or the terminating NUL.
int32_t _quibbit_sensory_packet_is_intact(const char* line);

// Decodes one sensory line (the Connector's line buffer) into the sensor devices on the I/O
// thread: 1 when decoded; 0 for an absent robot or line, or a damaged line (a non-hex character
// where a value is read), in which case nothing at all is put or changed.
int32_t _quibbit_decode_sensory_packet(QuibbitRobot* robot, const char* line);

}  // namespace vantle

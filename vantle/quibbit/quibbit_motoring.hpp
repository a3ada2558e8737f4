// The PC-to-robot half of the Quibbit wire protocol: the runner's per-cycle copy of the motoring
// devices into the record, and the encoder that turns the record into one 54-byte motoring line.
#pragma once

#include <cstdint>

namespace vantle {

struct Robot;
struct QuibbitRobot;

// Bytes of a motoring line, CR included (no NUL is sent).
inline constexpr int32_t QUIBBIT_MOTORING_LENGTH = 54;
// Largest buzzer value the 24-bit field carries, in hundredths of a hertz.
inline constexpr int32_t QUIBBIT_BUZZER_FIELD_MAX = 0xFFFFFF;

// Hook request_motoring_data (runner thread): the effectors are copied every cycle, each command
// device only when written since it was last taken. A write landing during the copy is taken in
// this cycle or the next, never dropped.
void _quibbit_request_motoring_data(Robot* robot);

// The buzzer field of a motoring line: hertz x 100 in single precision, truncated toward zero and
// held within 0..0xFFFFFF (a NaN gives 0).
int32_t _quibbit_buzzer_field(float hertz);

// Builds the motoring line from the record in the robot's packet buffer (I/O thread) and writes
// its 54 bytes to the robot's Connector (nothing is written without one). Takes a newly copied
// line-tracer mode: a mode above 0 flips the toggle bit and starts the event phase 1.
void _quibbit_encode_motoring_packet(QuibbitRobot* robot);

}  // namespace vantle

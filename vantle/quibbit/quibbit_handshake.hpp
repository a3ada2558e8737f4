// The Quibbit handshake: the request "FF\r" and the checks on the robot's reply, run by the
// Connector on a port that streams packet lines (at opening, or when a robot joins later).
#pragma once

#include <cstdint>

namespace vantle {

struct Connector;
struct Serial;

// Attempts the reply accepts at most (each: one request, then up to 10 reads 10 ms apart).
inline constexpr int32_t QUIBBIT_HANDSHAKE_ATTEMPTS = 10;
// Characters of the robot address carried by the reply and by every motoring packet.
inline constexpr int32_t QUIBBIT_ADDRESS_LENGTH = 12;

// The Connector's check_connection callback for a Quibbit: asks on `serial` and judges the first
// reply line (one beginning "FF"). CONNECTOR_RESULT_CONNECTED after storing the address and
// setting the state to connected; CONNECTOR_RESULT_NO_BRIDGE when no reply came or the first
// reply was refused.
int32_t _quibbit_check_connection(Connector* connector, Serial* serial);

// Judges one reply line (NUL-terminated, CR included) in place: cut into at most five
// comma-ended fields, the rest being the address field. Accepted when at least four fields were
// cut, field 1 is "Quibbit" and field 2 is "04" (letter case ignored) and the address field is
// exactly 12 hexadecimal digits followed by the CR that ends the line; the line is then cut after
// the 12th address character, the address stored and the state set to connected.
// CONNECTOR_RESULT_CONNECTED or CONNECTOR_RESULT_NO_BRIDGE (nothing stored).
int32_t _quibbit_accept_handshake_reply(Connector* connector, char* line);

}  // namespace vantle

// The Quibbit handshake: request, reply parsing and acceptance.
#include "vantle/quibbit/quibbit_handshake.hpp"

#include <cctype>
#include <cstring>

#include "vantle/transport/connector.hpp"
#include "vantle/transport/serial.hpp"

namespace vantle {

namespace {

constexpr char kRequest[] = "FF\r";
constexpr char kReplyPrefix[] = "FF";
constexpr char kKind[] = "Quibbit";
constexpr char kVersion[] = "04";
constexpr int32_t kMaxFields = 5;

struct Field {
  const char* start;
  std::size_t length;
};

bool equals_ignoring_case(const Field& field, const char* text) {
  const std::size_t length = std::strlen(text);
  if (field.length != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(field.start[i]);
    const auto b = static_cast<unsigned char>(text[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// The address field begins with the robot's twelve hexadecimal digits (either case). Bridges may
// append to it, and the reply's CR ends it; only the first twelve are the address.
bool begins_with_address(const char* text) {
  for (int32_t i = 0; i < QUIBBIT_ADDRESS_LENGTH; ++i) {
    if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

}  // namespace

int32_t _quibbit_accept_handshake_reply(Connector* connector, char* line) {
  if (connector == nullptr || line == nullptr) return CONNECTOR_RESULT_NO_BRIDGE;
  Field fields[kMaxFields] = {};
  int32_t field_count = 0;
  char* point = line;
  while (field_count < kMaxFields) {
    char* comma = std::strchr(point, ',');
    if (comma == nullptr) break;
    fields[field_count++] = {point, static_cast<std::size_t>(comma - point)};
    point = comma + 1;
  }
  char* address = point;
  // The address goes into bytes 41-52 of every motoring packet, so those twelve must be hex
  // digits: anything else there (a comma, a control byte) would corrupt the wire.
  if (field_count < 4 || !begins_with_address(address) || !equals_ignoring_case(fields[1], kKind) ||
      !equals_ignoring_case(fields[2], kVersion)) {
    return CONNECTOR_RESULT_NO_BRIDGE;
  }
  address[QUIBBIT_ADDRESS_LENGTH] = '\0';
  _connector_set_address(connector, address);
  _connector_set_connection_state(connector, CONNECTION_STATE_CONNECTED);
  return CONNECTOR_RESULT_CONNECTED;
}

int32_t _quibbit_check_connection(Connector* connector, Serial* serial) {
  if (connector == nullptr || serial == nullptr) return CONNECTOR_RESULT_NO_BRIDGE;
  for (int32_t attempt = 0; attempt < QUIBBIT_HANDSHAKE_ATTEMPTS; ++attempt) {
    if (_connector_is_cancelled(connector) != 0) break;
    _serial_write(serial, kRequest, static_cast<int32_t>(sizeof kRequest - 1));
    if (_connector_read_packet(connector, serial, kReplyPrefix) == 0) continue;
    return _quibbit_accept_handshake_reply(connector, connector->line);
  }
  return CONNECTOR_RESULT_NO_BRIDGE;
}

}  // namespace vantle

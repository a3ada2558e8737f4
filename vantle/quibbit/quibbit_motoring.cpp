// Motoring side of the Quibbit protocol: device copy and encoder.
#include "vantle/quibbit/quibbit_motoring.hpp"

#include <atomic>
#include <cstring>

#include "vantle/devices/device.hpp"
#include "vantle/quibbit/hex_codec.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_handshake.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/transport/connector.hpp"

namespace vantle {

namespace {

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

using Field = std::atomic<int32_t> QuibbitRobot::*;

struct CommandCopy {
  int32_t device;
  Field field;
};

// Command devices in copy order.
constexpr CommandCopy kCommands[] = {
    {QUIBBIT_INDEX_TOPOLOGY, &QuibbitRobot::topology},
    {QUIBBIT_INDEX_LEFT_LED, &QuibbitRobot::left_led},
    {QUIBBIT_INDEX_RIGHT_LED, &QuibbitRobot::right_led},
    {QUIBBIT_INDEX_NOTE, &QuibbitRobot::note},
    {QUIBBIT_INDEX_LINE_TRACER_MODE, &QuibbitRobot::line_tracer_mode},
    {QUIBBIT_INDEX_LINE_TRACER_SPEED, &QuibbitRobot::line_tracer_speed},
    {QUIBBIT_INDEX_IO_MODE_A, &QuibbitRobot::io_mode_a},
    {QUIBBIT_INDEX_IO_MODE_B, &QuibbitRobot::io_mode_b},
    {QUIBBIT_INDEX_CONFIG_PROXIMITY, &QuibbitRobot::config_proximity},
    {QUIBBIT_INDEX_CONFIG_GRAVITY, &QuibbitRobot::config_gravity},
    {QUIBBIT_INDEX_CONFIG_BAND_WIDTH, &QuibbitRobot::config_band_width},
};

int32_t put_byte(char* packet, int32_t position, uint32_t value) {
  return _value_to_hex(packet, position, static_cast<int32_t>(value & 0xFFu), 1);
}

int32_t put_text(char* packet, int32_t position, const char* text) {
  const std::size_t length = std::strlen(text);
  std::memcpy(packet + position, text, length);
  return position + static_cast<int32_t>(length);
}

uint32_t as_unsigned(const std::atomic<int32_t>& field) {
  return static_cast<uint32_t>(field.load(kAcquire));
}

}  // namespace

void _quibbit_request_motoring_data(Robot* base) {
  if (base == nullptr || base->devices == nullptr || base->device_count < QUIBBIT_DEVICE_COUNT) {
    return;
  }
  auto* robot = static_cast<QuibbitRobot*>(base);
  Device** devices = robot->devices;

  robot->left_wheel.store(_device_read(devices[QUIBBIT_INDEX_LEFT_WHEEL]), kRelease);
  robot->right_wheel.store(_device_read(devices[QUIBBIT_INDEX_RIGHT_WHEEL]), kRelease);
  robot->buzzer.store(_device_read_float(devices[QUIBBIT_INDEX_BUZZER]), kRelease);
  robot->output_a.store(_device_read(devices[QUIBBIT_INDEX_OUTPUT_A]), kRelease);
  robot->output_b.store(_device_read(devices[QUIBBIT_INDEX_OUTPUT_B]), kRelease);

  // A command device is taken by one exchange of its written flag and read after it: a write
  // landing before the exchange is copied now, one landing after it keeps the flag set and is
  // copied next cycle.
  for (const CommandCopy& command : kCommands) {
    Device* device = devices[command.device];
    if (_device_take_written(device) != 1) continue;
    (robot->*command.field).store(_device_read(device), kRelease);
    // Raised after the mode is stored: an encoder that takes the flag sees this mode.
    if (command.device == QUIBBIT_INDEX_LINE_TRACER_MODE) {
      robot->line_tracer_mode_written.store(1, kRelease);
    }
  }

  // Only the devices not taken above are cleared: effectors are copied every cycle and sensors
  // and events are never written, so nothing can be lost by clearing theirs. Clearing a command
  // device's flag here would drop a write landing between its exchange and this clear.
  for (int32_t i = 0; i < robot->device_count; ++i) {
    if (i >= QUIBBIT_INDEX_TOPOLOGY && i <= QUIBBIT_INDEX_CONFIG_BAND_WIDTH) continue;
    _device_clear_written(devices[i]);
  }
}

int32_t _quibbit_buzzer_field(float hertz) {
  const float product = hertz * 100.0f;
  if (!(product > 0.0f)) return 0;
  // The Buzzer maximum gives 16777216 here, one more than the field holds: clamp, not wrap.
  if (product >= static_cast<float>(QUIBBIT_BUZZER_FIELD_MAX)) return QUIBBIT_BUZZER_FIELD_MAX;
  return static_cast<int32_t>(product);
}

void _quibbit_encode_motoring_packet(QuibbitRobot* robot) {
  if (robot == nullptr || robot->packet == nullptr) return;
  char* packet = robot->packet;
  int32_t position = 0;
  position = put_byte(packet, position, as_unsigned(robot->topology) & 0x0Fu);
  position = put_text(packet, position, "0010");
  position = put_byte(packet, position, as_unsigned(robot->left_wheel));
  position = put_byte(packet, position, as_unsigned(robot->right_wheel));
  position = put_byte(packet, position, as_unsigned(robot->left_led));
  position = put_byte(packet, position, as_unsigned(robot->right_led));
  position =
      _value_to_hex(packet, position, _quibbit_buzzer_field(robot->buzzer.load(kAcquire)), 3);
  position = put_byte(packet, position, as_unsigned(robot->note));

  // Taking the flag with one exchange before reading the mode: a mode copied after the exchange
  // leaves the flag set and is announced in the next packet.
  const int32_t newly_written =
      robot->line_tracer_mode_written.exchange(0, std::memory_order_acq_rel);
  const uint32_t mode = as_unsigned(robot->line_tracer_mode);
  if (newly_written == 1 && static_cast<int32_t>(mode) > 0) {
    robot->line_tracer_toggle.store(robot->line_tracer_toggle.load(kAcquire) ^ 0x80, kRelease);
    robot->line_tracer_event_phase.store(1, kRelease);
  }
  const uint32_t line_tracer = (as_unsigned(robot->line_tracer_toggle) & 0x80u) |
                               ((mode & 0x0Fu) << 3) |
                               ((as_unsigned(robot->line_tracer_speed) - 1u) & 7u);
  position = put_byte(packet, position, line_tracer);
  position = put_byte(packet, position, as_unsigned(robot->config_proximity));
  position = put_byte(packet, position,
                      ((as_unsigned(robot->config_gravity) << 4) & 0xFFu) |
                          (as_unsigned(robot->config_band_width) & 0x0Fu));
  position = put_byte(
      packet, position,
      ((as_unsigned(robot->io_mode_a) << 4) & 0xFFu) | (as_unsigned(robot->io_mode_b) & 0x0Fu));
  position = put_byte(packet, position, as_unsigned(robot->output_a));
  position = put_byte(packet, position, as_unsigned(robot->output_b));
  position = put_text(packet, position, "000000-");

  Connector* connector = robot->connector.load(kAcquire);
  const char* address = _connector_get_address(connector);
  // A handshake stores exactly 12 characters; anything shorter is padded rather than read past.
  for (int32_t i = 0; i < QUIBBIT_ADDRESS_LENGTH; ++i) {
    packet[position++] = address[0] != '\0' ? *address++ : '0';
  }
  packet[position] = '\r';
  _connector_write(connector, packet, QUIBBIT_MOTORING_LENGTH);
}

}  // namespace vantle

// Sensory side of the Quibbit protocol: checking and decoding a sensory line.
#include "vantle/quibbit/quibbit_sensory.hpp"

#include <atomic>

#include "vantle/devices/device.hpp"
#include "vantle/quibbit/hex_codec.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"

namespace vantle {

namespace {

// Checks a line of hex text from the robot and spreads its values over the sensor devices. The
// whole line is checked before the first put, so a damaged line leaves the record and devices as
// they were. Light and temperature share one place in the line, so the record keeps the last value
// of each. The line-tracer byte comes last and runs through a small phase machine that the
// motoring encoder starts.
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

constexpr int32_t kLineTracerActive = 0x40;
constexpr int32_t kPhaseIdle = 0;
// Set by the encoder when it sends a newly written mode above 0.
constexpr int32_t kPhaseAwaitingState = 1;
constexpr int32_t kPhaseReporting = 2;

int32_t byte_at(const char* line, int32_t position) {
  return _hex_to_value(line, position, position + 2);
}

// 16-bit two's complement.
int32_t signed_word_at(const char* line, int32_t position) {
  const int32_t value = _hex_to_value(line, position, position + 4);
  // For example FFFF reads as 65535 and becomes -1, and 8000 becomes -32768.
  return value > 32767 ? value - 65536 : value;
}

void put(QuibbitRobot* robot, int32_t index, int32_t value) {
  _device_put(robot->devices[index], value);
}

// Reports state changes only between the start of a manoeuvre and its end. After a new mode, a
// line still carrying 0x40 is passed over; 0x41 then moves the phase to reporting and is put, a
// repeated 0x41 is dropped, and the next 0x40 is put and returns the phase to idle.
void line_tracer_event(QuibbitRobot* robot, int32_t state) {
  if ((state & kLineTracerActive) == 0) return;
  int32_t phase = robot->line_tracer_event_phase.load(kAcquire);
  if (phase == kPhaseAwaitingState && state != kLineTracerActive) {
    phase = kPhaseReporting;
    robot->line_tracer_event_phase.store(phase, kRelease);
  }
  if (phase != kPhaseReporting || state == robot->line_tracer_state.load(kAcquire)) return;
  robot->line_tracer_state.store(state, kRelease);
  put(robot, QUIBBIT_INDEX_LINE_TRACER_STATE, state);
  // The end has been put, so later lines raise nothing until the encoder starts phase 1 again.
  if (state == kLineTracerActive) robot->line_tracer_event_phase.store(kPhaseIdle, kRelease);
}

}  // namespace

int32_t _quibbit_sensory_packet_is_intact(const char* line) {
  if (line == nullptr) return 0;
  // The header is not interpreted, but a line that ends inside it must not be read beyond.
  for (int32_t i = 0; i < QUIBBIT_SENSORY_FIRST_VALUE; ++i) {
    if (line[i] == '\0') return 0;
  }
  // Must come before the selector is read: it proves that positions 28-29 exist and hold digits.
  if (_hex_is_digits(line, QUIBBIT_SENSORY_FIRST_VALUE, 32) == 0) return 0;
  // Positions 32-33 carry the low light byte, and are not read when the packet holds temperature;
  // the line must still go on past them before 34-39 are looked at.
  if (byte_at(line, 28) == 0) {
    if (_hex_is_digits(line, 32, 34) == 0) return 0;
  } else if (line[32] == '\0' || line[33] == '\0') {
    return 0;
  }
  return _hex_is_digits(line, 34, QUIBBIT_SENSORY_END_VALUES);
}

int32_t _quibbit_decode_sensory_packet(QuibbitRobot* robot, const char* line) {
  if (robot == nullptr || robot->devices == nullptr || robot->device_count < QUIBBIT_DEVICE_COUNT ||
      _quibbit_sensory_packet_is_intact(line) == 0) {
    return 0;
  }
  // The byte stands for a negative number: C4 is 196 and gives -60.
  put(robot, QUIBBIT_INDEX_SIGNAL_STRENGTH, byte_at(line, 6) - 256);
  put(robot, QUIBBIT_INDEX_LEFT_PROXIMITY, byte_at(line, 8));
  put(robot, QUIBBIT_INDEX_RIGHT_PROXIMITY, byte_at(line, 10));
  put(robot, QUIBBIT_INDEX_LEFT_FLOOR, byte_at(line, 12));
  put(robot, QUIBBIT_INDEX_RIGHT_FLOOR, byte_at(line, 14));
  Device* acceleration = robot->devices[QUIBBIT_INDEX_ACCELERATION];
  _device_put_at(acceleration, 0, signed_word_at(line, 16));
  _device_put_at(acceleration, 1, signed_word_at(line, 20));
  _device_put_at(acceleration, 2, signed_word_at(line, 24));

  if (byte_at(line, 28) == 0) {
    robot->light.store(_hex_to_value(line, 30, 34), kRelease);
  } else {
    // A signed byte in half units around 24: F6 is 246, becomes -10 and gives 19. The cast drops
    // the fraction, so 03 gives 25.5 and is stored as 25.
    int32_t t = byte_at(line, 30);
    if (t > 127) t -= 256;
    robot->temperature.store(static_cast<int32_t>(static_cast<float>(t) / 2.0f + 24.0f), kRelease);
  }
  // Both devices are put for every decoded line; the one this line did not carry repeats its last
  // stored value.
  put(robot, QUIBBIT_INDEX_LIGHT, robot->light.load(kAcquire));
  put(robot, QUIBBIT_INDEX_TEMPERATURE, robot->temperature.load(kAcquire));

  put(robot, QUIBBIT_INDEX_INPUT_A, byte_at(line, 34));
  put(robot, QUIBBIT_INDEX_INPUT_B, byte_at(line, 36));
  line_tracer_event(robot, byte_at(line, 38));
  return 1;
}

}  // namespace vantle

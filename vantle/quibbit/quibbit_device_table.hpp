// The 27 devices every Quibbit has, as a constant table in index order, and the robot kind
// identifier.
#pragma once

#include <cstdint>

namespace vantle {

struct QuibbitDeviceEntry {
  int32_t id;
  const char* name;
  int32_t device_type;
  int32_t data_type;
  int32_t size;
  float minimum;
  float maximum;
  float initial_value;
};

inline constexpr int32_t QUIBBIT_DEVICE_COUNT = 27;
// Devices 0-15 are the motoring devices (0-4 effectors, 5-15 commands), 16-26 the sensory ones.
inline constexpr int32_t QUIBBIT_FIRST_SENSORY_DEVICE = 16;

// Table indices, in table order.
enum QuibbitDeviceIndex : int32_t {
  QUIBBIT_INDEX_LEFT_WHEEL,
  QUIBBIT_INDEX_RIGHT_WHEEL,
  QUIBBIT_INDEX_BUZZER,
  QUIBBIT_INDEX_OUTPUT_A,
  QUIBBIT_INDEX_OUTPUT_B,
  QUIBBIT_INDEX_TOPOLOGY,
  QUIBBIT_INDEX_LEFT_LED,
  QUIBBIT_INDEX_RIGHT_LED,
  QUIBBIT_INDEX_NOTE,
  QUIBBIT_INDEX_LINE_TRACER_MODE,
  QUIBBIT_INDEX_LINE_TRACER_SPEED,
  QUIBBIT_INDEX_IO_MODE_A,
  QUIBBIT_INDEX_IO_MODE_B,
  QUIBBIT_INDEX_CONFIG_PROXIMITY,
  QUIBBIT_INDEX_CONFIG_GRAVITY,
  QUIBBIT_INDEX_CONFIG_BAND_WIDTH,
  QUIBBIT_INDEX_SIGNAL_STRENGTH,
  QUIBBIT_INDEX_LEFT_PROXIMITY,
  QUIBBIT_INDEX_RIGHT_PROXIMITY,
  QUIBBIT_INDEX_LEFT_FLOOR,
  QUIBBIT_INDEX_RIGHT_FLOOR,
  QUIBBIT_INDEX_ACCELERATION,
  QUIBBIT_INDEX_LIGHT,
  QUIBBIT_INDEX_TEMPERATURE,
  QUIBBIT_INDEX_INPUT_A,
  QUIBBIT_INDEX_INPUT_B,
  QUIBBIT_INDEX_LINE_TRACER_STATE,
};

extern const QuibbitDeviceEntry QUIBBIT_DEVICE_TABLE[QUIBBIT_DEVICE_COUNT];

// The robot kind identifier: the same constant text for every robot and every call.
const char* _quibbit_get_id();

}  // namespace vantle

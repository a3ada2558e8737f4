// The sensory decoder against arbitrary lines, checked against an independent decode written
// here from the packet layout: the same lines are accepted, the same values reach the devices,
// a refused line changes nothing, and no byte past the line's end is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.hpp"
#include "vantle/devices/device.hpp"
#include "vantle/quibbit/quibbit_device_table.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/quibbit/quibbit_robot.hpp"
#include "vantle/quibbit/quibbit_sensory.hpp"
#include "vantle/robots/robot_devices.hpp"

namespace {

struct Reference {
  const unsigned char* line;
  size_t length;  // up to the first NUL

  int digit(size_t at) const {
    if (at >= length) return -1;
    const unsigned char c = line[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool digits(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (digit(i) < 0) return false;
    }
    return true;
  }
  int value(size_t from, size_t to) const {
    int v = 0;
    for (size_t i = from; i < to; ++i) v = v * 16 + digit(i);
    return v;
  }
  bool light() const { return value(28, 30) == 0; }
  bool intact() const {
    return length >= 40 && digits(6, 32) && digits(34, 40) && (!light() || digits(32, 34));
  }
};

int32_t device(vantle::QuibbitRobot* robot, int32_t index, int32_t element = 0) {
  return _device_read_at(robot->devices[index], element);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantle;
  // The line exactly as long as the input, then its NUL: a read past it is caught.
  const auto line = std::make_unique<char[]>(size + 1);
  std::memcpy(line.get(), data, size);
  line[size] = '\0';
  const Reference ref{reinterpret_cast<const unsigned char*>(line.get()), std::strlen(line.get())};

  auto robot = std::make_unique<QuibbitRobot>();
  check(_quibbit_init(robot.get(), 0) == 1);
  const int32_t intact = _quibbit_sensory_packet_is_intact(line.get());
  const int32_t decoded = _quibbit_decode_sensory_packet(robot.get(), line.get());
  check(intact == (ref.intact() ? 1 : 0));
  check(decoded == intact);

  if (decoded == 1) {
    // Sensor values are put as decoded, without clamping to the device's range.
    check(device(robot.get(), QUIBBIT_INDEX_SIGNAL_STRENGTH) == ref.value(6, 8) - 256);
    check(device(robot.get(), QUIBBIT_INDEX_LEFT_PROXIMITY) == ref.value(8, 10));
    check(device(robot.get(), QUIBBIT_INDEX_RIGHT_PROXIMITY) == ref.value(10, 12));
    check(device(robot.get(), QUIBBIT_INDEX_LEFT_FLOOR) == ref.value(12, 14));
    check(device(robot.get(), QUIBBIT_INDEX_RIGHT_FLOOR) == ref.value(14, 16));
    for (int axis = 0; axis < 3; ++axis) {
      int word = ref.value(16 + 4 * axis, 20 + 4 * axis);
      if (word > 32767) word -= 65536;
      check(device(robot.get(), QUIBBIT_INDEX_ACCELERATION, axis) == word);
    }
    if (ref.light()) {
      check(device(robot.get(), QUIBBIT_INDEX_LIGHT) == ref.value(30, 34));
      check(device(robot.get(), QUIBBIT_INDEX_TEMPERATURE) == 0);
    } else {
      int raw = ref.value(30, 32);
      if (raw > 127) raw -= 256;
      // Half degrees from 24: truncated toward zero.
      const int celsius = static_cast<int>(static_cast<double>(raw) / 2.0 + 24.0);
      check(device(robot.get(), QUIBBIT_INDEX_TEMPERATURE) == celsius);
      check(device(robot.get(), QUIBBIT_INDEX_LIGHT) == 0);
    }
    check(device(robot.get(), QUIBBIT_INDEX_INPUT_A) == ref.value(34, 36));
    check(device(robot.get(), QUIBBIT_INDEX_INPUT_B) == ref.value(36, 38));
  } else {
    for (int32_t i = QUIBBIT_FIRST_SENSORY_DEVICE; i < QUIBBIT_DEVICE_COUNT; ++i) {
      check(_device_pending_e(robot->devices[i]) == 0);
    }
  }
  _robot_dispose(robot.get());
  return 0;
}

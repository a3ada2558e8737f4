// Helpers shared by the device tests: the device shapes used as table rows, and raw views of a
// device's elements and flags that bypass the operation slots.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "support/device_shape.hpp"
#include "vantle/devices/device.hpp"

namespace vantle::test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Quibbit devices used as examples, and a few shapes for the corner cases.
inline constexpr DeviceShape kLeftWheel{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -100, 100, 0};
inline constexpr DeviceShape kLineTracerSpeed{DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 1, 8, 5};
inline constexpr DeviceShape kSignalStrength{DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 1, -128, 0, 0};
inline constexpr DeviceShape kLineTracerState{DEVICE_TYPE_EVENT, DATA_TYPE_INTEGER, 1, 0, 255, 0};
inline constexpr DeviceShape kAcceleration{
    DEVICE_TYPE_SENSOR, DATA_TYPE_INTEGER, 3, -32768, 32767, 0};
inline constexpr DeviceShape kBuzzer{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, 0, 167772.15f, 0};

inline std::vector<int32_t> int_elements(const Device* d) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < d->length; ++i) out.push_back(d->values[i].load());
  return out;
}

// Bit patterns, so that a stored NaN compares equal to the NaN that was written.
inline std::vector<uint32_t> float_bits(const Device* d) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < d->length; ++i)
    out.push_back(std::bit_cast<uint32_t>(d->values[i].load()));
  return out;
}

inline std::vector<uint32_t> bits_of(const std::vector<float>& floats) {
  std::vector<uint32_t> out;
  for (float f : floats) out.push_back(std::bit_cast<uint32_t>(f));
  return out;
}

inline void preset_ints(Device* d, const std::vector<int32_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) d->values[i].store(values[i]);
}

inline void preset_floats(Device* d, const std::vector<float>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    d->values[i].store(std::bit_cast<int32_t>(values[i]));
}

struct Flags {
  int32_t e;
  int32_t pending_e;
  int32_t written;
  bool operator==(const Flags&) const = default;
};

inline constexpr Flags kNoFlags{0, 0, 0};
inline constexpr Flags kPutFlags{0, 1, 0};
inline constexpr Flags kWriteFlags{0, 1, 1};

inline Flags flags_of(const Device* d) {
  return {d->e.load(), d->pending_e.load(), d->written.load()};
}

inline std::ostream& operator<<(std::ostream& os, const Flags& f) {
  return os << "{e=" << f.e << " pending_e=" << f.pending_e << " written=" << f.written << "}";
}

// Destinations of the array reads, filled with a sentinel so that untouched entries show.
inline constexpr int32_t kSentinel = 7777;
struct Dest {
  int32_t ints[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
  float floats[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
};

// A table row's operation on the device d (and the read destination out), giving its result.
#define OP(expr)                       \
  [](Device* d, Dest& out) -> double { \
    (void)out;                         \
    return (expr);                     \
  }

}  // namespace vantle::test

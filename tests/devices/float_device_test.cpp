// The float operation set, walked through the _device_* functions row by row: float clamping with
// the minimum first and NaN passing through, nearest-float conversion of integers, truncating
// integer reads (NaN and out-of-range values included), refusals, unclamped puts, array counts and
// exact reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/device_fixture.hpp"
#include "vantle/devices/device.hpp"

namespace vantle::test {
namespace {

// Exactly representable, so bit-for-bit comparison is fair: floats between 131072 and 262144 lie
// 1/64 apart, and .15625 is 10/64.
constexpr float kBuzzerMax = 167772.15625f;

// The initial 1.5 is neither zero nor a bound, so an element that an operation left alone can be
// told from one that was zeroed or clamped.
constexpr DeviceShape kTriple{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 3, -10, 10, 1.5f};
// The bounds lie far beyond the int32_t range, so clamping cannot hide what the conversion from
// integer to float does: 16777217 must come out as 16777216.
constexpr DeviceShape kWide{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, -1e30f, 1e30f, 0};
// With the minimum above the maximum, the order of the tests shows. 5 is below 10 and becomes 10,
// and that result is final: going on to compare 10 with the maximum would give 0. 20 is not below
// 10 but is above 0, so it becomes 0.
constexpr DeviceShape kInverted{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, 10, 0, 0};
// Truncated bounds would be 0 and 7. Writing 8 must give 7.9 and writing 0 must give 0.9, which
// only the untruncated bounds produce.
constexpr DeviceShape kFractional{DEVICE_TYPE_COMMAND, DATA_TYPE_FLOAT, 1, 0.9f, 7.9f, 0};
// The rows write 5, well inside 0 to 100, so a refusal can only come from the device type and not
// from the value.
constexpr DeviceShape kSensor{DEVICE_TYPE_SENSOR, DATA_TYPE_FLOAT, 1, 0, 100, 0};
constexpr DeviceShape kEvent{DEVICE_TYPE_EVENT, DATA_TYPE_FLOAT, 1, 0, 100, 0};
// 2.5 has an exact float form and a fractional part: a float read after reset gives 2.5, an
// integer read gives 2, and the stored element stays 2.5 in both cases.
constexpr DeviceShape kHalves{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, 0, 10, 2.5f};
// The non-zero initial value matters although there is no element to hold it: a read that fell
// back on it would return 2.5 instead of the expected 0.
constexpr DeviceShape kEmpty{DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 0, 0, 10, 2.5f};

// 20 and -20 fall outside the bounds of kTriple, and 16777217 is 2^24 + 1, the first positive
// integer a float cannot hold. Five entries let a count of 5 exceed the three device elements
// without reading past this array.
const int32_t kInts[5] = {20, -20, 16777217, 1, 2};
// Within the first three entries, 20 is clamped by writes, -2.25 is in range and exact, and NaN
// must survive both writes and puts.
const float kFloats[5] = {20.0f, -2.25f, kNaN, 4.0f, 5.0f};

struct FloatCase {
  const char* what;
  DeviceShape shape;
  std::vector<float> preset;  // raw elements before the operation (empty: as created)
  // A plain function pointer, so a row's lambda cannot capture: an operation reaches only its two
  // parameters, globals and constants.
  double (*op)(Device*, Dest&);
  // A double holds every int32_t and every finite float exactly, so one column serves counts,
  // integer reads and float reads. It is compared with ==, so a NaN result could not be expected
  // here.
  double result;
  // Bits are compared because NaN is unequal to itself under ==; as a consequence 0.0 and -0.0
  // count as different.
  std::vector<float> elements;  // after the operation, compared bit for bit
  Flags flags;
  // A trailing kSentinel entry proves that the copy stopped there. Left empty, the destination is
  // not looked at.
  std::vector<int32_t> dest_ints = {};  // leading entries of the destination, when checked
  // Comes after dest_ints, so a row that checks floats has to pass {} for the integers first.
  std::vector<float> dest_floats = {};
};

// Each row gets a device and a destination of its own, so rows do not depend on one another or on
// their order.
void run(const std::vector<FloatCase>& cases) {
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.what);
    DevicePtr d = make_device(c.shape);
    // A fatal assertion returns from run, so a device that cannot be created also ends the
    // remaining rows of that table.
    ASSERT_NE(d, nullptr);
    // Rows that only read a preset device expect kNoFlags, so presetting has to leave the flags
    // clear.
    preset_floats(d.get(), c.preset);
    Dest dest;
    // The operation runs here, and the checks of elements, flags and destination below look at
    // what it left behind.
    EXPECT_EQ(c.op(d.get(), dest), c.result);
    EXPECT_EQ(float_bits(d.get()), bits_of(c.elements));
    EXPECT_EQ(flags_of(d.get()), c.flags);
    if (!c.dest_ints.empty()) {
      EXPECT_EQ(std::vector<int32_t>(dest.ints, dest.ints + c.dest_ints.size()), c.dest_ints);
    }
    // Floats go through bits_of on both sides, so that a copied NaN can match the expected one.
    if (!c.dest_floats.empty()) {
      EXPECT_EQ(bits_of(std::vector<float>(dest.floats, dest.floats + c.dest_floats.size())),
                bits_of(c.dest_floats));
    }
  }
}

// The clamping rows expect kBuzzerMax, while the device takes its limit from kBuzzer. Should the
// two drift apart, this test points at the cause.
TEST(FloatDevice, BuzzerMaximumIsTheSinglePrecisionValue) {
  EXPECT_EQ(kBuzzer.maximum, kBuzzerMax);
}

// clang-format off
TEST(FloatDevice, WritesClampAsFloatsWithTheMinimumFirst) {
  // NaN compares false with both bounds and therefore passes through, while the infinities compare
  // normally and end on a bound. The indexed rows on kTriple expect the other elements to stay
  // 1.5, and a refused index returns 0 and leaves both elements and flags as they were.
  run({
      {"Buzzer 440", kBuzzer, {}, OP(_device_write_float(d, 440.0f)), 1, {440.0f}, kWriteFlags},
      {"Buzzer -5 clamps to 0", kBuzzer, {}, OP(_device_write_float(d, -5.0f)), 1, {0.0f}, kWriteFlags},
      {"Buzzer above maximum", kBuzzer, {}, OP(_device_write_float(d, 200000.0f)), 1, {kBuzzerMax}, kWriteFlags},
      {"Buzzer +inf clamps to maximum", kBuzzer, {}, OP(_device_write_float(d, kInf)), 1, {kBuzzerMax}, kWriteFlags},
      {"Buzzer -inf clamps to minimum", kBuzzer, {}, OP(_device_write_float(d, -kInf)), 1, {0.0f}, kWriteFlags},
      {"Buzzer NaN stored unchanged", kBuzzer, {}, OP(_device_write_float(d, kNaN)), 1, {kNaN}, kWriteFlags},
      {"Buzzer integer 1000", kBuzzer, {}, OP(_device_write(d, 1000)), 1, {1000.0f}, kWriteFlags},
      {"Buzzer integer 16777217 clamps", kBuzzer, {}, OP(_device_write(d, 16777217)), 1, {kBuzzerMax}, kWriteFlags},
      {"integer 16777217 becomes 16777216", kWide, {}, OP(_device_write(d, 16777217)), 1, {16777216.0f}, kWriteFlags},
      {"integer -16777217 becomes -16777216", kWide, {}, OP(_device_write(d, -16777217)), 1, {-16777216.0f}, kWriteFlags},
      {"inverted bounds: 5 below minimum", kInverted, {}, OP(_device_write_float(d, 5.0f)), 1, {10.0f}, kWriteFlags},
      {"inverted bounds: 20 goes to maximum", kInverted, {}, OP(_device_write_float(d, 20.0f)), 1, {0.0f}, kWriteFlags},
      {"inverted bounds: NaN passes", kInverted, {}, OP(_device_write_float(d, kNaN)), 1, {kNaN}, kWriteFlags},
      {"bounds 0.9/7.9 are not truncated: 8", kFractional, {}, OP(_device_write_float(d, 8.0f)), 1, {7.9f}, kWriteFlags},
      {"bounds 0.9/7.9 are not truncated: 0", kFractional, {}, OP(_device_write(d, 0)), 1, {0.9f}, kWriteFlags},
      {"write_at clamps one element", kTriple, {}, OP(_device_write_at(d, 2, 50)), 1, {1.5f, 1.5f, 10.0f}, kWriteFlags},
      {"write_float_at", kTriple, {}, OP(_device_write_float_at(d, 0, -2.25f)), 1, {-2.25f, 1.5f, 1.5f}, kWriteFlags},
      {"write_at index 3 refused", kTriple, {}, OP(_device_write_at(d, 3, 1)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"write_float_at index -1 refused", kTriple, {}, OP(_device_write_float_at(d, -1, 1.0f)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
  });
}

// A refused write returns 0, keeps the initial 0.0 and raises no flag. The last two rows show that
// the device type restricts writes only, and that a put of 500 on a 0 to 100 sensor is stored as
// it is.
TEST(FloatDevice, SensorsAndEventsRefuseWritesButAcceptPuts) {
  run({
      {"sensor write_float", kSensor, {}, OP(_device_write_float(d, 5.0f)), 0, {0.0f}, kNoFlags},
      {"sensor write", kSensor, {}, OP(_device_write(d, 5)), 0, {0.0f}, kNoFlags},
      {"sensor write_at", kSensor, {}, OP(_device_write_at(d, 0, 5)), 0, {0.0f}, kNoFlags},
      {"sensor write_float_at", kSensor, {}, OP(_device_write_float_at(d, 0, 5.0f)), 0, {0.0f}, kNoFlags},
      {"sensor write_array", kSensor, {}, OP(_device_write_array(d, kInts, 1)), 0, {0.0f}, kNoFlags},
      {"sensor write_float_array", kSensor, {}, OP(_device_write_float_array(d, kFloats, 1)), 0, {0.0f}, kNoFlags},
      {"event write_float", kEvent, {}, OP(_device_write_float(d, 5.0f)), 0, {0.0f}, kNoFlags},
      {"sensor put_float above maximum", kSensor, {}, OP(_device_put_float(d, 500.0f)), 1, {500.0f}, kPutFlags},
      {"event put", kEvent, {}, OP(_device_put(d, 64)), 1, {64.0f}, kPutFlags},
  });
}

// Skipping the clamp does not skip the index check: indexes 3 and -1 on three elements are still
// refused. Integers are still rounded to the nearest float, here 16777217 to 16777216.
TEST(FloatDevice, PutsStoreUnclampedAndLeaveWrittenAlone) {
  run({
      {"Buzzer put_float above maximum", kBuzzer, {}, OP(_device_put_float(d, 200000.0f)), 1, {200000.0f}, kPutFlags},
      {"Buzzer put_float NaN", kBuzzer, {}, OP(_device_put_float(d, kNaN)), 1, {kNaN}, kPutFlags},
      {"put 16777217 becomes 16777216", kBuzzer, {}, OP(_device_put(d, 16777217)), 1, {16777216.0f}, kPutFlags},
      {"put_at", kTriple, {}, OP(_device_put_at(d, 1, -50)), 1, {1.5f, -50.0f, 1.5f}, kPutFlags},
      {"put_float_at", kTriple, {}, OP(_device_put_float_at(d, 2, 99.5f)), 1, {1.5f, 1.5f, 99.5f}, kPutFlags},
      {"put_at index 3 refused", kTriple, {}, OP(_device_put_at(d, 3, 1)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"put_float_at index -1 refused", kTriple, {}, OP(_device_put_float_at(d, -1, 1.0f)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
  });
}

// The result is the number of elements moved: a count of 5 on three elements gives 3, and a count
// of 2 leaves the third at 1.5. The third integer, 16777217, shows the difference between the
// calls: a write clamps it to 10, a put stores 16777216.
TEST(FloatDevice, ArrayWritesAndPutsMoveTheSmallerOfLengthAndCount) {
  run({
      {"write_array count 2", kTriple, {}, OP(_device_write_array(d, kInts, 2)), 2, {10.0f, -10.0f, 1.5f}, kWriteFlags},
      {"write_array count 5 moves 3", kTriple, {}, OP(_device_write_array(d, kInts, 5)), 3, {10.0f, -10.0f, 10.0f}, kWriteFlags},
      {"write_array count 0 refused", kTriple, {}, OP(_device_write_array(d, kInts, 0)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"write_array no source refused", kTriple, {}, OP(_device_write_array(d, nullptr, 3)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"write_float_array, NaN passes", kTriple, {}, OP(_device_write_float_array(d, kFloats, 5)), 3, {10.0f, -2.25f, kNaN}, kWriteFlags},
      {"write_float_array count -1 refused", kTriple, {}, OP(_device_write_float_array(d, kFloats, -1)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"put_array unclamped, nearest float", kTriple, {}, OP(_device_put_array(d, kInts, 5)), 3, {20.0f, -20.0f, 16777216.0f}, kPutFlags},
      {"put_array no source refused", kTriple, {}, OP(_device_put_array(d, nullptr, 3)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"put_float_array count 2", kTriple, {}, OP(_device_put_float_array(d, kFloats, 2)), 2, {20.0f, -2.25f, 1.5f}, kPutFlags},
      {"put_float_array count 0 refused", kTriple, {}, OP(_device_put_float_array(d, kFloats, 0)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
  });
}

// C++ leaves the conversion of NaN or an out-of-range float to int undefined, so these results are
// a rule of the device and not of the cast. The elements column also shows that reading changes
// nothing.
TEST(FloatDevice, IntegerReadsTruncateAndSaturate) {
  // Read as integers these give 1, -1 and INT32_MAX. Rounding down would turn -1.9 into -2, and
  // 3e9 is above 2147483647.
  const std::vector<float> odd{1.9f, -1.9f, 3e9f};
  run({
      {"write 440.7 reads 440", kBuzzer, {}, OP((_device_write_float(d, 440.7f), _device_read(d))), 440, {440.7f}, kWriteFlags},
      {"write 440.7 reads back the float", kBuzzer, {}, OP((_device_write_float(d, 440.7f), _device_read_float(d))), 440.7f, {440.7f}, kWriteFlags},
      {"-2.7 reads -2", kWide, {-2.7f}, OP(_device_read(d)), -2, {-2.7f}, kNoFlags},
      {"NaN reads 0", kWide, {kNaN}, OP(_device_read(d)), 0, {kNaN}, kNoFlags},
      {"NaN read_at gives 0", kWide, {kNaN}, OP(_device_read_at(d, 0)), 0, {kNaN}, kNoFlags},
      {"3e9 saturates", kWide, {3e9f}, OP(_device_read(d)), INT32_MAX, {3e9f}, kNoFlags},
      {"-3e9 saturates", kWide, {-3e9f}, OP(_device_read(d)), INT32_MIN, {-3e9f}, kNoFlags},
      {"+inf saturates", kWide, {kInf}, OP(_device_read(d)), INT32_MAX, {kInf}, kNoFlags},
      {"read_at 2", kTriple, odd, OP(_device_read_at(d, 2)), INT32_MAX, odd, kNoFlags},
      {"read_at 3 gives 0", kTriple, odd, OP(_device_read_at(d, 3)), 0, odd, kNoFlags},
      {"read_float_at 1", kTriple, odd, OP(_device_read_float_at(d, 1)), -1.9f, odd, kNoFlags},
      {"read_float_at 3 gives 0", kTriple, odd, OP(_device_read_float_at(d, 3)), 0.0, odd, kNoFlags},
      {"read_array count 5 truncates 3", kTriple, odd, OP(_device_read_array(d, out.ints, 5)), 3, odd, kNoFlags, {1, -1, INT32_MAX, kSentinel}},
      {"read_array count 0 refused", kTriple, odd, OP(_device_read_array(d, out.ints, 0)), 0, odd, kNoFlags, {kSentinel}},
      {"read_array no destination", kTriple, odd, OP(_device_read_array(d, nullptr, 3)), 0, odd, kNoFlags},
      {"read_float_array count 2", kTriple, odd, OP(_device_read_float_array(d, out.floats, 2)), 2, odd, kNoFlags, {}, {1.9f, -1.9f, float{kSentinel}}},
      {"read_float_array copies NaN", kWide, {kNaN}, OP(_device_read_float_array(d, out.floats, 3)), 1, {kNaN}, kNoFlags, {}, {kNaN, float{kSentinel}}},
  });
}

// The stored value must be the float itself: had it passed through an integer, 2.5 would come back
// as 2 and the NaN as 0. The integer reads truncate only what they return.
TEST(FloatDevice, ResetRestoresTheExactInitialValue) {
  run({
      {"read_float after reset", kHalves, {},
       [](Device* d, Dest&) -> double {
         // 7 differs from the initial 2.5 and lies within the bounds, so it is really stored and
         // the later 2.5 can only come from the reset.
         _device_write_float(d, 7.0f);
         _device_update_device_state(d);
         // Runs after both a write and an update, and the row still expects kNoFlags, so nothing
         // either of them raised may survive.
         _device_reset(d);
         return _device_read_float(d);
       },
       2.5, {2.5f}, kNoFlags},
      {"read after reset truncates", kHalves, {}, OP((_device_write(d, 7), _device_reset(d), _device_read(d))), 2, {2.5f}, kNoFlags},
      {"every element", kTriple, {3.0f, 4.0f, 5.0f}, OP((_device_reset(d), 0)), 0, {1.5f, 1.5f, 1.5f}, kNoFlags},
      {"initial NaN kept", {DEVICE_TYPE_EFFECTOR, DATA_TYPE_FLOAT, 1, 0, 1, kNaN}, {}, OP(_device_read(d)), 0, {kNaN}, kNoFlags},
  });
}

// With no element even index 0 is out of range. The reset row raises pending_e by hand first,
// since otherwise the flags would be clear already and the row would pass without a reset doing
// anything.
TEST(FloatDevice, EmptyDevicesRefuseEverything) {
  run({
      {"read_float", kEmpty, {}, OP(_device_read_float(d)), 0.0, {}, kNoFlags},
      {"read_float_at 0", kEmpty, {}, OP(_device_read_float_at(d, 0)), 0.0, {}, kNoFlags},
      {"read", kEmpty, {}, OP(_device_read(d)), 0, {}, kNoFlags},
      {"read_array", kEmpty, {}, OP(_device_read_array(d, out.ints, 2)), 0, {}, kNoFlags, {kSentinel}},
      {"write_float", kEmpty, {}, OP(_device_write_float(d, 1.0f)), 0, {}, kNoFlags},
      {"write_array", kEmpty, {}, OP(_device_write_array(d, kInts, 2)), 0, {}, kNoFlags},
      {"put_float", kEmpty, {}, OP(_device_put_float(d, 1.0f)), 0, {}, kNoFlags},
      {"put_at 0", kEmpty, {}, OP(_device_put_at(d, 0, 1)), 0, {}, kNoFlags},
      {"reset", kEmpty, {}, OP((d->pending_e.store(1), _device_reset(d), 0)), 0, {}, kNoFlags},
  });
}
// clang-format on

}  // namespace
}  // namespace vantle::test

// The integer operation set, walked through the _device_* functions row by row: clamping with the
// lower bound first, truncation toward zero, refusals, unclamped puts, array counts, reset and the
// conversions of NaN and out-of-range floats.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/device_fixture.hpp"
#include "vantle/devices/device.hpp"

namespace vantle::test {
namespace {

constexpr DeviceShape kTriple{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 3, -100, 100, 0};
// Both bounds lie outside int32_t and saturate to INT32_MIN and INT32_MAX, so the clamp admits
// every integer and the rows see the float conversion alone.
constexpr DeviceShape kWide{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -3e9f, 3e9f, 0};
// The lower bound is above the upper one, so the order of the tests decides: 5 and -5 are below 10
// and become 10, while 20 is not and goes to the upper bound 0. The first match is final, or 10
// would be cut to 0 as well.
constexpr DeviceShape kInverted{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, 10, 0, 0};
// The bounds are truncated to 0 and 7 before they are used: 8 becomes 7, and 0 is admitted
// although it is below 0.9.
constexpr DeviceShape kFractional{DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0.9f, 7.9f, 0};
// Truncation toward zero makes the minimum 0, so -1 is clamped to 0. Rounding down would make it
// -1 and let -1 through.
constexpr DeviceShape kHalfBelowZero{DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, -0.5f, 5, 0};
// A NaN bound counts as 0, which leaves 0 as the one value admitted: writing 5 stores 0.
constexpr DeviceShape kNaNBounds{DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, kNaN, kNaN, 0};
// Shows that writes are refused for particular types rather than accepted for particular types: a
// number without a named constant behaves like a writable device.
constexpr DeviceShape kUnknownType{7, DATA_TYPE_INTEGER, 1, -100, 100, 0};
// The initial 3 would show up if a read fell back on it instead of returning 0.
constexpr DeviceShape kEmpty{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 0, -100, 100, 3};
// A negative size must behave as size 0: creation still has to succeed, since run asserts a
// device, and its element list is expected to be empty.
constexpr DeviceShape kNegativeSize{DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, -3, -100, 100, 3};

// On kTriple, with bounds of -100 and 100, the first two clamp to 100 and -100 and 42 is kept. The
// last two entries let a count of 5 go beyond the device's three elements while staying inside
// this array.
const int32_t kFive[5] = {150, -150, 42, 1, 2};
// As integers the first three become 1, -2 and 0. Rounding to nearest would give 2 and -3, so the
// fractions tell truncation apart from it.
const float kFloats[5] = {1.9f, -2.9f, kNaN, 4.0f, 5.0f};

// One row of a table: a device, its starting elements, one operation and everything expected
// afterwards.
struct IntCase {
  const char* what;
  DeviceShape shape;
  // Several rows preset a non-zero value where the expected result is 0, because a new device may
  // already hold 0 and a store that never happened would go unnoticed.
  std::vector<int32_t> preset;  // raw elements before the operation (empty: as created)
  // A function pointer accepts only lambdas without captures, so a row works on the device and
  // destination it is handed.
  double (*op)(Device*, Dest&);
  // A double represents every int32_t exactly, INT32_MIN and INT32_MAX included, so integer and
  // float results share this column without rounding.
  double result;
  std::vector<int32_t> elements;  // after the operation
  Flags flags;
  // End the list with kSentinel to check that nothing was written after the last copied element.
  std::vector<int32_t> dest_ints = {};  // leading entries of the destination, when checked
  // Compared with ordinary float equality, which suffices because integer elements never read as
  // NaN.
  std::vector<float> dest_floats = {};
};

// Builds a new device for each row, so flags and elements from one row cannot reach the next.
void run(const std::vector<IntCase>& cases) {
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.what);
    DevicePtr d = make_device(c.shape);
    // Leaves run at once on failure, since the lines below use the device; the later rows of the
    // table are then not run.
    ASSERT_NE(d, nullptr);
    preset_ints(d.get(), c.preset);
    // Made anew for each row, so the sentinels a row expects were not overwritten by an earlier
    // copy.
    Dest dest;
    // Must come before the checks below, which examine the state the operation leaves.
    EXPECT_EQ(c.op(d.get(), dest), c.result);
    EXPECT_EQ(int_elements(d.get()), c.elements);
    EXPECT_EQ(flags_of(d.get()), c.flags);
    if (!c.dest_ints.empty()) {
      EXPECT_EQ(std::vector<int32_t>(dest.ints, dest.ints + c.dest_ints.size()), c.dest_ints);
    }
    // A row that checks no floats leaves the list empty and skips this comparison.
    if (!c.dest_floats.empty()) {
      EXPECT_EQ(std::vector<float>(dest.floats, dest.floats + c.dest_floats.size()), c.dest_floats);
    }
  }
}

// clang-format off
TEST(IntDevice, WritesClampWithTheLowerBoundFirstAndTruncateFloats) {
  // A float is converted to an integer first and clamped second: 1e10 saturates to INT32_MAX and
  // then becomes 100, and 99.9 becomes 99. 2147483520 is 2^31 - 128, the largest float that still
  // fits, and must be kept as it is, whereas larger values saturate. NaN turns into 0 before the
  // clamp, so unlike on a float device it never reaches an element.
  run({
      {"LeftWheel 150 clamps to 100", kLeftWheel, {}, OP(_device_write(d, 150)), 1, {100}, kWriteFlags},
      {"LeftWheel -150 clamps to -100", kLeftWheel, {}, OP(_device_write(d, -150)), 1, {-100}, kWriteFlags},
      {"LeftWheel 37 kept", kLeftWheel, {}, OP(_device_write(d, 37)), 1, {37}, kWriteFlags},
      {"LeftWheel float 99.9 truncates", kLeftWheel, {}, OP(_device_write_float(d, 99.9f)), 1, {99}, kWriteFlags},
      {"LeftWheel float -0.7 truncates to 0", kLeftWheel, {}, OP(_device_write_float(d, -0.7f)), 1, {0}, kWriteFlags},
      {"LeftWheel float -100.9 truncates to -100", kLeftWheel, {}, OP(_device_write_float(d, -100.9f)), 1, {-100}, kWriteFlags},
      {"LeftWheel float -2.7 truncates to -2", kLeftWheel, {}, OP(_device_write_float(d, -2.7f)), 1, {-2}, kWriteFlags},
      {"LeftWheel float NaN becomes 0", kLeftWheel, {5}, OP(_device_write_float(d, kNaN)), 1, {0}, kWriteFlags},
      {"LeftWheel float 1e10 saturates, then clamps", kLeftWheel, {}, OP(_device_write_float(d, 1e10f)), 1, {100}, kWriteFlags},
      {"LineTracerSpeed 0 clamps to 1", kLineTracerSpeed, {}, OP(_device_write(d, 0)), 1, {1}, kWriteFlags},
      {"LineTracerSpeed 9 clamps to 8", kLineTracerSpeed, {}, OP(_device_write(d, 9)), 1, {8}, kWriteFlags},
      {"inverted bounds: 5 below lower", kInverted, {}, OP(_device_write(d, 5)), 1, {10}, kWriteFlags},
      {"inverted bounds: 20 goes to upper", kInverted, {}, OP(_device_write(d, 20)), 1, {0}, kWriteFlags},
      {"inverted bounds: -5 below lower", kInverted, {}, OP(_device_write(d, -5)), 1, {10}, kWriteFlags},
      {"bounds 0.9/7.9: 8 clamps to 7", kFractional, {}, OP(_device_write(d, 8)), 1, {7}, kWriteFlags},
      {"bounds 0.9/7.9: 0 admitted", kFractional, {3}, OP(_device_write(d, 0)), 1, {0}, kWriteFlags},
      {"minimum -0.5 is 0", kHalfBelowZero, {}, OP(_device_write(d, -1)), 1, {0}, kWriteFlags},
      {"NaN bounds are 0", kNaNBounds, {}, OP(_device_write(d, 5)), 1, {0}, kWriteFlags},
      {"wide bounds saturate: float 1e10", kWide, {}, OP(_device_write_float(d, 1e10f)), 1, {INT32_MAX}, kWriteFlags},
      {"wide bounds saturate: float -1e10", kWide, {}, OP(_device_write_float(d, -1e10f)), 1, {INT32_MIN}, kWriteFlags},
      {"wide bounds: float +inf", kWide, {}, OP(_device_write_float(d, kInf)), 1, {INT32_MAX}, kWriteFlags},
      {"wide bounds: float -inf", kWide, {}, OP(_device_write_float(d, -kInf)), 1, {INT32_MIN}, kWriteFlags},
      {"wide bounds: largest float below 2^31", kWide, {}, OP(_device_write_float(d, 2147483520.0f)), 1, {2147483520}, kWriteFlags},
      {"wide bounds: -2^31 exactly", kWide, {}, OP(_device_write_float(d, -2147483648.0f)), 1, {INT32_MIN}, kWriteFlags},
      {"unknown device type accepts writes", kUnknownType, {}, OP(_device_write(d, 5)), 1, {5}, kWriteFlags},
      {"write_at clamps one element", kTriple, {}, OP(_device_write_at(d, 2, 150)), 1, {0, 0, 100}, kWriteFlags},
      {"write_float_at truncates", kTriple, {}, OP(_device_write_float_at(d, 1, -2.7f)), 1, {0, -2, 0}, kWriteFlags},
      {"write_at index 3 refused", kTriple, {}, OP(_device_write_at(d, 3, 1)), 0, {0, 0, 0}, kNoFlags},
      {"write_at index -1 refused", kTriple, {}, OP(_device_write_at(d, -1, 1)), 0, {0, 0, 0}, kNoFlags},
      {"write_float_at index 3 refused", kTriple, {}, OP(_device_write_float_at(d, 3, 1.0f)), 0, {0, 0, 0}, kNoFlags},
  });
}

// Covers all six write calls on one sensor, then an event and a sensor of three elements. A
// refusal returns 0, leaves the elements at 0 and raises no flag, whatever form the value arrives
// in.
TEST(IntDevice, SensorsAndEventsRefuseEveryWrite) {
  run({
      {"SignalStrength write", kSignalStrength, {}, OP(_device_write(d, -50)), 0, {0}, kNoFlags},
      {"SignalStrength write_at", kSignalStrength, {}, OP(_device_write_at(d, 0, -50)), 0, {0}, kNoFlags},
      {"SignalStrength write_array", kSignalStrength, {}, OP(_device_write_array(d, kFive, 1)), 0, {0}, kNoFlags},
      {"SignalStrength write_float", kSignalStrength, {}, OP(_device_write_float(d, -50.0f)), 0, {0}, kNoFlags},
      {"SignalStrength write_float_at", kSignalStrength, {}, OP(_device_write_float_at(d, 0, -5.0f)), 0, {0}, kNoFlags},
      {"SignalStrength write_float_array", kSignalStrength, {}, OP(_device_write_float_array(d, kFloats, 1)), 0, {0}, kNoFlags},
      {"LineTracerState write", kLineTracerState, {}, OP(_device_write(d, 64)), 0, {0}, kNoFlags},
      {"Acceleration write_array", kAcceleration, {}, OP(_device_write_array(d, kFive, 3)), 0, {0, 0, 0}, kNoFlags},
  });
}

// Without a clamp the conversion alone limits a float: 1e10 put on LeftWheel stores INT32_MAX,
// where a write of the same value stores 100. The preset 9 makes the 0 stored for NaN visible.
// Indexes are checked for puts just as they are for writes.
TEST(IntDevice, PutsStoreUnclampedWhateverTheTypeAndLeaveWrittenAlone) {
  run({
      {"SignalStrength put -200", kSignalStrength, {}, OP(_device_put(d, -200)), 1, {-200}, kPutFlags},
      {"LineTracerState put 64", kLineTracerState, {}, OP(_device_put(d, 64)), 1, {64}, kPutFlags},
      {"LeftWheel put 150 not clamped", kLeftWheel, {}, OP(_device_put(d, 150)), 1, {150}, kPutFlags},
      {"put_float 2.7 truncates", kLeftWheel, {}, OP(_device_put_float(d, 2.7f)), 1, {2}, kPutFlags},
      {"put_float -2.7 truncates", kLeftWheel, {}, OP(_device_put_float(d, -2.7f)), 1, {-2}, kPutFlags},
      {"put_float NaN becomes 0", kLeftWheel, {9}, OP(_device_put_float(d, kNaN)), 1, {0}, kPutFlags},
      {"put_float 1e10 saturates", kLeftWheel, {}, OP(_device_put_float(d, 1e10f)), 1, {INT32_MAX}, kPutFlags},
      {"put_float -1e10 saturates", kLeftWheel, {}, OP(_device_put_float(d, -1e10f)), 1, {INT32_MIN}, kPutFlags},
      {"Acceleration put_at 1", kAcceleration, {}, OP(_device_put_at(d, 1, 40000)), 1, {0, 40000, 0}, kPutFlags},
      {"Acceleration put_at 3 refused", kAcceleration, {}, OP(_device_put_at(d, 3, 1)), 0, {0, 0, 0}, kNoFlags},
      {"Acceleration put_at -1 refused", kAcceleration, {}, OP(_device_put_at(d, -1, 1)), 0, {0, 0, 0}, kNoFlags},
      {"Acceleration put_float_at 2", kAcceleration, {}, OP(_device_put_float_at(d, 2, 5.9f)), 1, {0, 0, 5}, kPutFlags},
      {"Acceleration put_float_at 3 refused", kAcceleration, {}, OP(_device_put_float_at(d, 3, 5.9f)), 0, {0, 0, 0}, kNoFlags},
  });
}

// The result is the number of elements moved, the smaller of count and size: 5 on three elements
// gives 3. Presets of 7 show which elements a call reached, as a count of 2 must leave the third
// at 7. A count of zero or less, or a null source, moves nothing and raises no flag.
TEST(IntDevice, ArrayWritesAndPutsMoveTheSmallerOfLengthAndCount) {
  run({
      {"write_array count 2", kTriple, {7, 7, 7}, OP(_device_write_array(d, kFive, 2)), 2, {100, -100, 7}, kWriteFlags},
      {"write_array count 5 moves 3", kTriple, {}, OP(_device_write_array(d, kFive, 5)), 3, {100, -100, 42}, kWriteFlags},
      {"write_array count 0 refused", kTriple, {}, OP(_device_write_array(d, kFive, 0)), 0, {0, 0, 0}, kNoFlags},
      {"write_array count -1 refused", kTriple, {}, OP(_device_write_array(d, kFive, -1)), 0, {0, 0, 0}, kNoFlags},
      {"write_array no source refused", kTriple, {}, OP(_device_write_array(d, nullptr, 3)), 0, {0, 0, 0}, kNoFlags},
      {"write_float_array truncates, NaN gives 0", kTriple, {7, 7, 7}, OP(_device_write_float_array(d, kFloats, 3)), 3, {1, -2, 0}, kWriteFlags},
      {"write_float_array no source refused", kTriple, {}, OP(_device_write_float_array(d, nullptr, 3)), 0, {0, 0, 0}, kNoFlags},
      {"put_array count 2 unclamped", kAcceleration, {}, OP(_device_put_array(d, kFive, 2)), 2, {150, -150, 0}, kPutFlags},
      {"put_array count 5 moves 3", kAcceleration, {}, OP(_device_put_array(d, kFive, 5)), 3, {150, -150, 42}, kPutFlags},
      {"put_array count 0 refused", kAcceleration, {}, OP(_device_put_array(d, kFive, 0)), 0, {0, 0, 0}, kNoFlags},
      {"put_array no source refused", kAcceleration, {}, OP(_device_put_array(d, nullptr, 3)), 0, {0, 0, 0}, kNoFlags},
      {"put_float_array truncates", kAcceleration, {}, OP(_device_put_float_array(d, kFloats, 5)), 3, {1, -2, 0}, kPutFlags},
      {"put_float_array count 0 refused", kAcceleration, {}, OP(_device_put_float_array(d, kFloats, 0)), 0, {0, 0, 0}, kNoFlags},
  });
}

// Reads must leave elements and flags as they were, which the last columns check. A refused read
// returns 0, the same as a stored 0, so the refusal rows use devices with no 0 in them. 16777217
// has no exact float, so read_float returns 16777216 while the element keeps its value.
TEST(IntDevice, ReadsGiveElementsAndZeroWhenRefused) {
  // Three different non-zero values, so a read from the wrong index or a refused read cannot pass
  // for the right one.
  const std::vector<int32_t> acc{10, -20, 30};
  run({
      {"LineTracerSpeed reads its initial 5", kLineTracerSpeed, {}, OP(_device_read(d)), 5, {5}, kNoFlags},
      {"read gives element 0", kAcceleration, acc, OP(_device_read(d)), 10, acc, kNoFlags},
      {"read_at 2", kAcceleration, acc, OP(_device_read_at(d, 2)), 30, acc, kNoFlags},
      {"read_at 3 gives 0", kAcceleration, acc, OP(_device_read_at(d, 3)), 0, acc, kNoFlags},
      {"read_at -1 gives 0", kAcceleration, acc, OP(_device_read_at(d, -1)), 0, acc, kNoFlags},
      {"read_at 5 on one element gives 0", kLeftWheel, {9}, OP(_device_read_at(d, 5)), 0, {9}, kNoFlags},
      {"read_float converts", kAcceleration, acc, OP(_device_read_float(d)), 10.0, acc, kNoFlags},
      {"read_float gives the nearest float", kLeftWheel, {16777217}, OP(_device_read_float(d)), 16777216.0, {16777217}, kNoFlags},
      {"read_float_at 1", kAcceleration, acc, OP(_device_read_float_at(d, 1)), -20.0, acc, kNoFlags},
      {"read_float_at 3 gives 0", kAcceleration, acc, OP(_device_read_float_at(d, 3)), 0.0, acc, kNoFlags},
      {"read_array count 2", kAcceleration, acc, OP(_device_read_array(d, out.ints, 2)), 2, acc, kNoFlags, {10, -20, kSentinel}},
      {"read_array count 5 copies 3", kAcceleration, acc, OP(_device_read_array(d, out.ints, 5)), 3, acc, kNoFlags, {10, -20, 30, kSentinel}},
      {"read_array count 0 refused", kAcceleration, acc, OP(_device_read_array(d, out.ints, 0)), 0, acc, kNoFlags, {kSentinel}},
      {"read_array no destination", kAcceleration, acc, OP(_device_read_array(d, nullptr, 3)), 0, acc, kNoFlags},
      {"read_float_array count 5 copies 3", kAcceleration, acc, OP(_device_read_float_array(d, out.floats, 5)), 3, acc, kNoFlags, {}, {10.0f, -20.0f, 30.0f, float{kSentinel}}},
      {"read_float_array count -2 refused", kAcceleration, acc, OP(_device_read_float_array(d, out.floats, -2)), 0, acc, kNoFlags, {}, {float{kSentinel}}},
  });
}

// The initial value is converted like any float but is not clamped: 1e10 with bounds of -9 and 9
// gives INT32_MAX and not 9. The shape with two elements shows that creation fills each of them.
TEST(IntDevice, ResetAndCreationTruncateTheInitialValue) {
  run({
      {"reset after writes and an update", kLeftWheel, {},
       [](Device* d, Dest&) -> double {
         // Starts a sequence with a write on both sides of an update, so the reset meets what the
         // update left as well as what a newer write raised, and must clear both.
         _device_write(d, 50);
         _device_update_device_state(d);
         _device_write(d, 60);
         _device_reset(d);
         // Read only after the reset, so 0 shows that both 50 and 60 are gone.
         return _device_read(d);
       },
       0, {0}, kNoFlags},
      {"LineTracerSpeed reset reads 5", kLineTracerSpeed, {},
       [](Device* d, Dest&) -> double {
         // Has to differ from the initial 5, or the read after the reset would give 5 even if
         // nothing had been restored.
         _device_write(d, 2);
         _device_reset(d);
         return _device_read(d);
       },
       5, {5}, kNoFlags},
      {"reset restores every element", kAcceleration, {1, 2, 3}, OP((_device_reset(d), 0)), 0, {0, 0, 0}, kNoFlags},
      {"initial 2.7 gives 2", {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 2, -9, 9, 2.7f}, {}, OP(_device_read(d)), 2, {2, 2}, kNoFlags},
      {"initial -2.7 gives -2", {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -9, 9, -2.7f}, {}, OP(_device_read(d)), -2, {-2}, kNoFlags},
      {"initial NaN gives 0", {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -9, 9, kNaN}, {}, OP(_device_read(d)), 0, {0}, kNoFlags},
      {"initial 1e10 saturates", {DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, 1, -9, 9, 1e10f}, {}, OP(_device_read(d)), INT32_MAX, {INT32_MAX}, kNoFlags},
  });
}

// Runs the same table for size 0 and size -3, since both must behave as a device without elements.
// The sentinels at the start of the destinations show that a refused read writes nothing at all.
TEST(IntDevice, EmptyDevicesRefuseEverythingAndResetOnlyClearsFlags) {
  for (const DeviceShape& shape : {kEmpty, kNegativeSize}) {
    // Adds the size to a failure message, because the row names are the same in both passes.
    SCOPED_TRACE(shape.size);
    run({
        {"read", shape, {}, OP(_device_read(d)), 0, {}, kNoFlags},
        {"read_at 0", shape, {}, OP(_device_read_at(d, 0)), 0, {}, kNoFlags},
        {"read_float", shape, {}, OP(_device_read_float(d)), 0.0, {}, kNoFlags},
        {"read_array", shape, {}, OP(_device_read_array(d, out.ints, 3)), 0, {}, kNoFlags, {kSentinel}},
        {"read_float_array", shape, {}, OP(_device_read_float_array(d, out.floats, 3)), 0, {}, kNoFlags, {}, {float{kSentinel}}},
        {"write", shape, {}, OP(_device_write(d, 1)), 0, {}, kNoFlags},
        {"write_at 0", shape, {}, OP(_device_write_at(d, 0, 1)), 0, {}, kNoFlags},
        {"write_array", shape, {}, OP(_device_write_array(d, kFive, 3)), 0, {}, kNoFlags},
        {"write_float", shape, {}, OP(_device_write_float(d, 1.0f)), 0, {}, kNoFlags},
        {"put", shape, {}, OP(_device_put(d, 1)), 0, {}, kNoFlags},
        {"put_at 0", shape, {}, OP(_device_put_at(d, 0, 1)), 0, {}, kNoFlags},
        {"put_float_array", shape, {}, OP(_device_put_float_array(d, kFloats, 3)), 0, {}, kNoFlags},
        {"reset clears flags",
         shape,
         {},
         [](Device* d, Dest&) -> double {
           // The flags are raised directly, as each write and put on an empty device is refused
           // and would leave them clear. All three start at 1, so kNoFlags afterwards can only
           // come from the reset.
           d->e.store(1);
           d->pending_e.store(1);
           d->written.store(1);
           _device_reset(d);
           // A fixed value to fill the result column; what this row tests is the flags.
           return 0;
         },
         0,
         {},
         kNoFlags},
    });
  }
}
// clang-format on

}  // namespace
}  // namespace vantle::test

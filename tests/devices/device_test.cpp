// The device record: creation (data types, identifier mask, names, sizes), slot dispatch, the flag
// life cycle and its helpers, the float-to-integer conversion, and the absent device.
#include "vantle/devices/device.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "devices/device_fixture.hpp"
#include "vantle/devices/float_device.hpp"
#include "vantle/devices/int_device.hpp"

namespace vantle::test {
namespace {

// Checks a device record against literal expectations, through the generic calls and through its
// raw fields. The tests share no state, so their order does not matter. The flag tests follow one
// path: a write raises pending_e and written, a put raises only pending_e, an update turns
// pending_e into e, and written stays up until it is taken, cleared or reset. They run once for
// integers and once for floats.
TEST(DeviceCreate, OnlyIntegerAndFloatDataTypesGetARecord) {
  const struct {
    int32_t data_type;
    bool made;
  } cases[] = {{DATA_TYPE_INTEGER, true},
               {DATA_TYPE_FLOAT, true},
               {6, false},
               {0, false},
               {3, false},
               {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_type);
    DevicePtr d(_device_create(1, "x", DEVICE_TYPE_EFFECTOR, c.data_type, 1, 0, 1, 0));
    // EXPECT lets the remaining rows run after a mismatch. A refused type yields nullptr, so the
    // stored type is compared only when there is a device.
    EXPECT_EQ(d != nullptr, c.made);
    if (d) {
      EXPECT_EQ(_device_get_data_type(d.get()), c.data_type);
    }
  }
}

TEST(DeviceCreate, IdentifierLosesBits12To19Only) {
  // The stored value is given & 0xFFF00FFF: 0x12345678 loses its digits 4 and 5 and becomes
  // 0x12300678. The rows are unsigned because some have the top bit set, which must survive.
  const struct {
    uint32_t given;
    uint32_t stored;
  } cases[] = {{0x400000u, 0x400000u}, {0x40001Au, 0x40001Au},     {0x12345678u, 0x12300678u},
               {0x000FF000u, 0u},      {0xFFFFFFFFu, 0xFFF00FFFu}, {0x80000FFFu, 0x80000FFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    DevicePtr d(_device_create(static_cast<int32_t>(c.given), "x", DEVICE_TYPE_EFFECTOR,
                               DATA_TYPE_INTEGER, 1, 0, 1, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(_device_get_id(d.get())), c.stored);
  }
}

TEST(DeviceCreate, StoresItsArgumentsAndStartsWithFlagsDown) {
  DevicePtr d(_device_create(0x400015, "Acceleration", 42, DATA_TYPE_INTEGER, 3, -32768, 32767, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(_device_get_name(d.get()), "Acceleration");
  EXPECT_EQ(_device_get_device_type(d.get()), 42);  // not validated
  EXPECT_EQ(_device_get_data_size(d.get()), 3);
  EXPECT_EQ(d->length, 3);
  // The bounds are held as floats; both of these are exactly representable, so comparing for
  // equality is sound.
  EXPECT_EQ(d->minimum, -32768.0f);
  EXPECT_EQ(d->maximum, 32767.0f);
  EXPECT_EQ(flags_of(d.get()), kNoFlags);
  EXPECT_EQ(_device_e(d.get()), 0);
}

TEST(DeviceCreate, SizeZeroOrNegativeHasNoElementsButReportsTheSize) {
  for (int32_t size : {0, -3}) {
    SCOPED_TRACE(size);
    // The initial value 4 has no element to go into. The requested size is kept apart from length,
    // so -3 is reported as given while loops over length run zero times.
    DevicePtr d(_device_create(1, "x", DEVICE_TYPE_EFFECTOR, DATA_TYPE_INTEGER, size, 0, 9, 4));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->length, 0);
    EXPECT_EQ(d->values, nullptr);
    EXPECT_EQ(_device_get_data_size(d.get()), size);
  }
}

TEST(DeviceName, IsAPrivateCopyAndAbsentMeansEmpty) {
  char buffer[] = "LeftWheel";
  DevicePtr d = make_device(kLeftWheel, 0x400000, buffer);
  ASSERT_NE(d, nullptr);
  // Both texts have nine characters, so the copy fills the buffer exactly, terminator included. A
  // record that had kept the pointer would now read "Changed!!".
  std::memcpy(buffer, "Changed!!", sizeof buffer);
  EXPECT_STREQ(_device_get_name(d.get()), "LeftWheel");

  DevicePtr unnamed = make_device(kLeftWheel, 0x400000, nullptr);
  ASSERT_NE(unnamed, nullptr);
  // The raw field is checked as well, since the getter also answers "" for a null device and could
  // hide a null name.
  ASSERT_NE(unnamed->name, nullptr);
  EXPECT_STREQ(_device_get_name(unnamed.get()), "");
}

TEST(DeviceName, RenamingCopiesTheTextAndAcceptsItsOwnName) {
  DevicePtr d = make_device(kLeftWheel, 0x400000, "LeftWheel");
  ASSERT_NE(d, nullptr);
  std::string text = "Wheel";
  _device_set_name(d.get(), text.c_str());
  text = "other";
  EXPECT_STREQ(_device_get_name(d.get()), "Wheel");
  // The argument points into the very text being replaced, so the new copy must be made before the
  // old one is released.
  _device_set_name(d.get(), _device_get_name(d.get()));
  EXPECT_STREQ(_device_get_name(d.get()), "Wheel");
  _device_set_name(d.get(), nullptr);
  EXPECT_STREQ(_device_get_name(d.get()), "");
}

TEST(DeviceDispatch, SlotsHoldTheOperationSetOfTheDataType) {
  DevicePtr i = make_device(kLeftWheel);
  DevicePtr f = make_device(kBuzzer);
  ASSERT_NE(i, nullptr);
  ASSERT_NE(f, nullptr);
  // Comparing addresses catches a slot filled with a neighbour of the same signature, such as put
  // in place of write, which would compile and still store the value. A new operation needs a line
  // here for both data types.
  EXPECT_EQ(i->reset, &_int_device_reset);
  EXPECT_EQ(i->read, &_int_device_read);
  EXPECT_EQ(i->read_at, &_int_device_read_at);
  EXPECT_EQ(i->read_array, &_int_device_read_array);
  EXPECT_EQ(i->read_float, &_int_device_read_float);
  EXPECT_EQ(i->read_float_at, &_int_device_read_float_at);
  EXPECT_EQ(i->read_float_array, &_int_device_read_float_array);
  EXPECT_EQ(i->write, &_int_device_write);
  EXPECT_EQ(i->write_at, &_int_device_write_at);
  EXPECT_EQ(i->write_array, &_int_device_write_array);
  EXPECT_EQ(i->write_float, &_int_device_write_float);
  EXPECT_EQ(i->write_float_at, &_int_device_write_float_at);
  EXPECT_EQ(i->write_float_array, &_int_device_write_float_array);
  EXPECT_EQ(i->put, &_int_device_put);
  EXPECT_EQ(i->put_at, &_int_device_put_at);
  EXPECT_EQ(i->put_array, &_int_device_put_array);
  EXPECT_EQ(i->put_float, &_int_device_put_float);
  EXPECT_EQ(i->put_float_at, &_int_device_put_float_at);
  EXPECT_EQ(i->put_float_array, &_int_device_put_float_array);
  EXPECT_EQ(f->reset, &_float_device_reset);
  EXPECT_EQ(f->read, &_float_device_read);
  EXPECT_EQ(f->read_at, &_float_device_read_at);
  EXPECT_EQ(f->read_array, &_float_device_read_array);
  EXPECT_EQ(f->read_float, &_float_device_read_float);
  EXPECT_EQ(f->read_float_at, &_float_device_read_float_at);
  EXPECT_EQ(f->read_float_array, &_float_device_read_float_array);
  EXPECT_EQ(f->write, &_float_device_write);
  EXPECT_EQ(f->write_at, &_float_device_write_at);
  EXPECT_EQ(f->write_array, &_float_device_write_array);
  EXPECT_EQ(f->write_float, &_float_device_write_float);
  EXPECT_EQ(f->write_float_at, &_float_device_write_float_at);
  EXPECT_EQ(f->write_float_array, &_float_device_write_float_array);
  EXPECT_EQ(f->put, &_float_device_put);
  EXPECT_EQ(f->put_at, &_float_device_put_at);
  EXPECT_EQ(f->put_array, &_float_device_put_array);
  EXPECT_EQ(f->put_float, &_float_device_put_float);
  EXPECT_EQ(f->put_float_at, &_float_device_put_float_at);
  EXPECT_EQ(f->put_float_array, &_float_device_put_float_array);
}

TEST(DeviceConversion, FloatToIntTruncatesAndSaturates) {
  // A plain cast of NaN or an out-of-range float to int32_t is undefined in C++, so those results
  // are fixed here. Floats lie 128 apart just below 2^31 and 256 apart just above it, hence
  // 2147483520 as the last value that converts unchanged and -2147483904 as the first beyond the
  // lower end.
  const struct {
    float value;
    int32_t result;
  } cases[] = {{2.7f, 2},
               {-2.7f, -2},
               {-0.0f, 0},
               {0.99f, 0},
               {kNaN, 0},
               {-kNaN, 0},
               {kInf, INT32_MAX},
               {-kInf, INT32_MIN},
               {2147483520.0f, 2147483520},  // largest float below 2^31
               {2147483648.0f, INT32_MAX},
               {-2147483648.0f, INT32_MIN},
               {-2147483904.0f, INT32_MIN},  // next float below -2^31
               {1e30f, INT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(_device_float_to_int(c.value), c.result);
  }
}

// The flag life cycle holds for both operation sets.
class DeviceFlags : public ::testing::TestWithParam<DeviceShape> {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use d() without
  // checking it for null.
  void SetUp() override {
    d_ = make_device(GetParam());
    ASSERT_NE(d_, nullptr);
  }
  Device* d() { return d_.get(); }
  DevicePtr d_;
};

TEST_P(DeviceFlags, EventRisesOnceForASpanAndFallsAfterAnEmptyOne) {
  EXPECT_EQ(_device_write(d(), 3), 1);
  EXPECT_EQ(flags_of(d()), kWriteFlags);
  // A span is the time between two updates. This one moves pending_e into e, giving {1, 0, 1}; the
  // next finds nothing pending and lowers e again.
  _device_update_device_state(d());
  EXPECT_EQ(flags_of(d()), (Flags{1, 0, 1}));
  _device_update_device_state(d());
  EXPECT_EQ(flags_of(d()), (Flags{0, 0, 1}));  // the update leaves written alone
}

TEST_P(DeviceFlags, WritesAndPutsInOneSpanRaiseEventOnce) {
  // Three operations fall into one span, yet a single update uses up the pending flag and the next
  // one already lowers e. The value read is the last one stored, 3.
  EXPECT_EQ(_device_write(d(), 1), 1);
  EXPECT_EQ(_device_write_float(d(), 2.0f), 1);
  EXPECT_EQ(_device_written(d()), 1);
  EXPECT_EQ(_device_put(d(), 3), 1);
  EXPECT_EQ(_device_written(d()), 1);  // a put does not lower it either
  _device_update_device_state(d());
  EXPECT_EQ(_device_e(d()), 1);
  EXPECT_EQ(_device_pending_e(d()), 0);
  EXPECT_EQ(_device_read(d()), 3);
  _device_update_device_state(d());
  EXPECT_EQ(_device_e(d()), 0);
}

TEST_P(DeviceFlags, PutAloneRaisesPendingButNotWritten) {
  EXPECT_EQ(_device_put(d(), 4), 1);
  EXPECT_EQ(flags_of(d()), kPutFlags);
  _device_update_device_state(d());
  EXPECT_EQ(flags_of(d()), (Flags{1, 0, 0}));
}

TEST_P(DeviceFlags, RefusedOperationsRaiseNothing) {
  // The device has one element, so index 1 is just past the end and -1 just before the start; the
  // third refusal comes from the null source. A flag raised here would announce a change that
  // never happened.
  EXPECT_EQ(_device_put_at(d(), 1, 4), 0);
  EXPECT_EQ(_device_write_at(d(), -1, 4), 0);
  EXPECT_EQ(_device_write_array(d(), nullptr, 1), 0);
  EXPECT_EQ(flags_of(d()), kNoFlags);
}

TEST_P(DeviceFlags, TakeWrittenReadsAndClearsInOneStep) {
  EXPECT_EQ(_device_take_written(d()), 0);
  _device_write(d(), 5);
  // Reading and clearing must be one step: with separate calls, a write landing between them would
  // have its flag cleared unseen. The second write below shows that the flag can rise again after
  // being taken.
  EXPECT_EQ(_device_take_written(d()), 1);
  EXPECT_EQ(_device_written(d()), 0);
  EXPECT_EQ(_device_pending_e(d()), 1);  // only written is taken
  EXPECT_EQ(_device_take_written(d()), 0);
  _device_write(d(), 6);
  EXPECT_EQ(_device_take_written(d()), 1);
  EXPECT_EQ(_device_read(d()), 6);
}

TEST_P(DeviceFlags, ClearWrittenLowersOnlyWritten) {
  _device_write(d(), 5);
  _device_clear_written(d());
  EXPECT_EQ(flags_of(d()), kPutFlags);
}

TEST_P(DeviceFlags, ResetLowersEveryFlag) {
  // The write raises written, the update turns its pending_e into e, and the put raises pending_e
  // again, so the reset has each of the three flags to lower.
  _device_write(d(), 5);
  _device_update_device_state(d());
  _device_put(d(), 6);
  _device_reset(d());
  EXPECT_EQ(flags_of(d()), kNoFlags);
}

// The range 0 to 9 holds the values the tests store, and small whole numbers are exact as floats,
// so the same expectations fit both data types.
INSTANTIATE_TEST_SUITE_P(
    BothDataTypes, DeviceFlags,
    ::testing::Values(DeviceShape{DEVICE_TYPE_COMMAND, DATA_TYPE_INTEGER, 1, 0, 9, 0},
                      DeviceShape{DEVICE_TYPE_COMMAND, DATA_TYPE_FLOAT, 1, 0, 9, 0}),
    [](const auto& info) {
      // The returned text becomes part of the test's name, so it must be unique within the suite
      // and free of spaces.
      return info.param.data_type == DATA_TYPE_INTEGER ? "Integer" : "Float";
    });

TEST(DeviceAbsent, EveryFunctionYieldsItsDefault) {
  int32_t ints[2] = {kSentinel, kSentinel};
  float floats[2] = {1.5f, 1.5f};
  const int32_t src[1] = {1};
  const float fsrc[1] = {1.0f};

  // These five calls return nothing; coming back without a crash is the whole check.
  _device_dispose(nullptr);
  _device_set_name(nullptr, "x");
  _device_reset(nullptr);
  _device_update_device_state(nullptr);
  _device_clear_written(nullptr);
  EXPECT_STREQ(_device_get_name(nullptr), "");
  EXPECT_EQ(_device_get_id(nullptr), 0);
  EXPECT_EQ(_device_get_device_type(nullptr), 0);
  EXPECT_EQ(_device_get_data_type(nullptr), 0);
  EXPECT_EQ(_device_get_data_size(nullptr), 0);
  EXPECT_EQ(_device_e(nullptr), 0);
  EXPECT_EQ(_device_pending_e(nullptr), 0);
  EXPECT_EQ(_device_written(nullptr), 0);
  EXPECT_EQ(_device_take_written(nullptr), 0);
  EXPECT_EQ(_device_read(nullptr), 0);
  EXPECT_EQ(_device_read_at(nullptr, 0), 0);
  // The arrays and counts are valid, which leaves the null device as the only reason to refuse.
  EXPECT_EQ(_device_read_array(nullptr, ints, 2), 0);
  EXPECT_EQ(_device_read_float(nullptr), 0.0f);
  EXPECT_EQ(_device_read_float_at(nullptr, 0), 0.0f);
  EXPECT_EQ(_device_read_float_array(nullptr, floats, 2), 0);
  EXPECT_EQ(_device_write(nullptr, 1), 0);
  EXPECT_EQ(_device_write_at(nullptr, 0, 1), 0);
  EXPECT_EQ(_device_write_array(nullptr, src, 1), 0);
  EXPECT_EQ(_device_write_float(nullptr, 1.0f), 0);
  EXPECT_EQ(_device_write_float_at(nullptr, 0, 1.0f), 0);
  EXPECT_EQ(_device_write_float_array(nullptr, fsrc, 1), 0);
  EXPECT_EQ(_device_put(nullptr, 1), 0);
  EXPECT_EQ(_device_put_at(nullptr, 0, 1), 0);
  EXPECT_EQ(_device_put_array(nullptr, src, 1), 0);
  EXPECT_EQ(_device_put_float(nullptr, 1.0f), 0);
  EXPECT_EQ(_device_put_float_at(nullptr, 0, 1.0f), 0);
  EXPECT_EQ(_device_put_float_array(nullptr, fsrc, 1), 0);
  // A refused read must also leave its destination alone, so the values set at the start are still
  // there.
  EXPECT_EQ(ints[0], kSentinel);
  EXPECT_EQ(floats[0], 1.5f);
}

}  // namespace
}  // namespace vantle::test

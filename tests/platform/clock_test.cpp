// The wall clock keeps millisecond resolution; the monotonic clock can be replaced by tests.
#include "vantle/platform/clock.hpp"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

double fixed_time() {
  return 1234.5;
}

TEST(Clock, TimestampIsWholeSecondsPlusMilliseconds) {
  TimeRecord record{};
  const double t = _get_timestamp(&record);
  EXPECT_GE(record.milliseconds, 0);
  EXPECT_LT(record.milliseconds, 1000);
  EXPECT_DOUBLE_EQ(t, static_cast<double>(record.seconds) + record.milliseconds / 1000.0);
  EXPECT_GT(t, 1.7e9);  // after 2023
}

TEST(Clock, MonotonicSourceCanBeReplacedAndRestored) {
  _clock_set_monotonic_source(&fixed_time);
  EXPECT_DOUBLE_EQ(_clock_monotonic(), 1234.5);
  _clock_set_monotonic_source(nullptr);
  const double a = _clock_monotonic();
  _clock_sleep_ms(2);
  EXPECT_GT(_clock_monotonic(), a);
}

}  // namespace
}  // namespace vantle::test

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

double slept_seconds = 0.0;
void note_sleep(double seconds) {
  slept_seconds = seconds;
}

// On the real clock, simulated and real time are one: the shorter of the two limits is slept.
TEST(Clock, SleepWithinARealLimitSleepsTheShorterOfTheTwo) {
  _clock_set_sleep_source(&note_sleep);
  const struct {
    double seconds;
    double real_limit;
    double slept;
  } cases[] = {{5.0, 0.02, 0.02}, {0.01, 0.02, 0.01}, {1.0e6, 0.02, 0.02}};
  for (const auto& c : cases) {
    slept_seconds = -1.0;
    _clock_sleep_seconds_within(c.seconds, c.real_limit, nullptr);
    EXPECT_DOUBLE_EQ(slept_seconds, c.slept) << c.seconds << " within " << c.real_limit;
  }
  slept_seconds = -1.0;
  _clock_sleep_seconds_within(0.0, 0.02, nullptr);
  EXPECT_DOUBLE_EQ(slept_seconds, -1.0);
  _clock_set_sleep_source(nullptr);
}

}  // namespace
}  // namespace vantle::test

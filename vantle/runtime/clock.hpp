// The library clock: wall-clock timestamps for callers that want the time of day, and a
// monotonic clock that every timed loop (cycle schedule, waits, silence timing) runs on,
// so that setting the system clock can neither freeze nor burst them.
#pragma once

#include <cstdint>

namespace vantle {

// Scratch record that _get_timestamp fills: whole seconds since 1970-01-01 UTC and milliseconds.
struct TimeRecord {
  int64_t seconds;
  int32_t milliseconds;
};

// Wall-clock seconds since the epoch with millisecond resolution. A null record is allowed.
double _get_timestamp(TimeRecord* record);

// Seconds on a monotonic clock (arbitrary origin). Every timed loop uses this.
double _clock_monotonic();

// Sleeps the calling thread; 0 or less returns at once.
void _clock_sleep_ms(int32_t milliseconds);

// Test hook: replaces the monotonic source (null restores the real one). Not for users.
using MonotonicSource = double (*)();
void _clock_set_monotonic_source(MonotonicSource source);

}  // namespace vantle

// The library clock: wall-clock timestamps for callers that want the time of day, and a
// monotonic clock that every timed loop (cycle schedule, waits, silence timing) runs on,
// so that setting the system clock can neither freeze nor burst them.
#pragma once

#include <cstdint>

#include "vantle/platform/sleep.hpp"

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

// Sleeps for `seconds` in one wait, or until `waker` (may be null) is woken. Every sleep of the
// library comes here, so that the test seams below see them all.
void _clock_sleep_seconds(double seconds, PlatformWaker* waker);

// Sleeps for `seconds` as above, but never longer than `real_limit` seconds of real time (which
// differ under a simulator's clock: a caller that must look for Ctrl+C now and then, even while
// the simulation is paused).
void _clock_sleep_seconds_within(double seconds, double real_limit, PlatformWaker* waker);

// What a thread does, for a simulator that wakes the threads due at one time in a fixed order.
// Threads are users until they say otherwise.
enum ThreadRole : uint32_t { THREAD_ROLE_USER = 0, THREAD_ROLE_CYCLE = 1, THREAD_ROLE_IO = 2 };
void _clock_set_thread_role(ThreadRole role);

// For a thread about to be started: under a simulator's clock it counts as running from this
// moment, so that time cannot move while it starts up unseen. Hand the result to the new thread's
// _clock_thread_begin, or to _clock_thread_cancel when no thread started. -1 (nothing to do) on
// the system's clock.
int32_t _clock_thread_reserve(ThreadRole role);
void _clock_thread_begin(int32_t reservation, ThreadRole role);
void _clock_thread_cancel(int32_t reservation);

// One call of a user's thread that reads or writes a robot. Under a simulator's lockstep clock, a
// thread that calls many times without ever waiting in the library waits for the next tick now
// and then, so that the world can move while it polls. Does nothing otherwise.
void _clock_note_call();

// Sleeps until the monotonic clock reaches `deadline` (one wait), or until `waker` is woken.
void _clock_sleep_until(double deadline, PlatformWaker* waker);

// Test hook: replaces the monotonic source (null restores the real one). Not for users.
using MonotonicSource = double (*)();
void _clock_set_monotonic_source(MonotonicSource source);

// Test hook: replaces the platform sleep (null restores it), for a clock that a test advances
// itself. The waker is not passed on. Not for users.
using SleepSource = void (*)(double seconds);
void _clock_set_sleep_source(SleepSource source);

// Test hook: models a coarse system timer. Every sleep then ends on the first multiple of
// `tick_seconds` on the monotonic clock at or after its due time, as sleeps do on a system whose
// timer resolution was not raised. 0 turns the model off. Not for users.
void _clock_set_sleep_tick(double tick_seconds);

}  // namespace vantle

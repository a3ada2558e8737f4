// Wall and monotonic clocks on std::chrono.
#include "vantle/platform/clock.hpp"

#include "vantle/platform/sim_clock.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

namespace vantle {

// Chooses the time source anew at each call: an installed test source first, then the attached
// simulated clock, then the system. Most sleeps funnel into _clock_sleep_seconds, which makes the
// same choice for waiting; the thread functions only forward to the simulated clock. Roles are
// passed on as plain numbers, so the two enumerations must agree, which this assertion enforces.
static_assert(uint32_t{THREAD_ROLE_USER} == SIM_ROLE_USER &&
              uint32_t{THREAD_ROLE_CYCLE} == SIM_ROLE_CYCLE &&
              uint32_t{THREAD_ROLE_IO} == SIM_ROLE_IO);

namespace {
std::atomic<MonotonicSource> monotonic_source{nullptr};
std::atomic<SleepSource> sleep_source{nullptr};
std::atomic<double> sleep_tick{0.0};
}  // namespace

double _get_timestamp(TimeRecord* record) {
  TimeRecord local{};
  TimeRecord* out = record != nullptr ? record : &local;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The count is split into whole seconds and a remainder: 1234567 ms gives 1234 and 567, returned
  // as 1234.567. Neither the test hooks nor the simulated clock affect it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  out->seconds = ms / 1000;
  out->milliseconds = static_cast<int32_t>(ms % 1000);
  return static_cast<double>(out->seconds) + out->milliseconds / 1000.0;
}

double _clock_monotonic() {
  const MonotonicSource source = monotonic_source.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  SimClock* simulated = _sim_clock_current.load(std::memory_order_acquire);
  if (simulated != nullptr) return _sim_clock_seconds(simulated);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

void _clock_sleep_ms(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  _clock_sleep_seconds(milliseconds / 1000.0, nullptr);
}

void _clock_sleep_seconds(double seconds, PlatformWaker* waker) {
  // Written as a negation so that NaN returns as well.
  if (!(seconds > 0.0)) return;
  const double tick = sleep_tick.load(std::memory_order_acquire);
  if (tick > 0.0) {
    // With a tick of 0.01, now at 1.003 and a sleep of 0.01, the due time 1.013 rounds up to 1.02,
    // so the sleep becomes 0.017.
    const double now = _clock_monotonic();
    // A hair below the tick so that a due time on a tick is not pushed to the next one.
    const double end = std::ceil((now + seconds) / tick - 1e-9) * tick;
    seconds = end - now;
  }
  const SleepSource source = sleep_source.load(std::memory_order_acquire);
  if (source != nullptr) {
    source(seconds);
    return;
  }
  SimClock* simulated = _sim_clock_current.load(std::memory_order_acquire);
  if (simulated != nullptr) {
    // A real limit of 0.0 means none, so a paused simulation can hold this sleep until the waker
    // is woken.
    _sim_clock_sleep(simulated, seconds, 0.0, waker);
  } else {
    _platform_sleep(seconds, waker);
  }
}

// Simulated and real time can differ, so the simulated sleep takes both spans; otherwise the
// shorter one is used, 5 s with a limit of 0.1 sleeping 0.1. Pass a positive limit, since the
// simulated sleep reads 0 as unlimited.
void _clock_sleep_seconds_within(double seconds, double real_limit, PlatformWaker* waker) {
  if (!(seconds > 0.0)) return;
  SimClock* simulated = _sim_clock_current.load(std::memory_order_acquire);
  if (simulated != nullptr && sleep_source.load(std::memory_order_acquire) == nullptr) {
    _sim_clock_sleep(simulated, seconds, real_limit, waker);
  } else {
    _clock_sleep_seconds(seconds < real_limit ? seconds : real_limit, waker);
  }
}

void _clock_set_thread_role(ThreadRole role) {
  _sim_clock_set_thread_role(static_cast<uint32_t>(role));
}

int32_t _clock_thread_reserve(ThreadRole role) {
  return _sim_clock_reserve(static_cast<uint32_t>(role));
}

// Must run on the new thread itself, because the reservation is adopted into that thread's
// thread-local slot.
void _clock_thread_begin(int32_t reservation, ThreadRole role) {
  _sim_clock_adopt(reservation, static_cast<uint32_t>(role));
}

void _clock_thread_cancel(int32_t reservation) {
  _sim_clock_unreserve(reservation);
}

void _clock_note_call() {
  _sim_clock_note_call();
}

// The deadline must be on the _clock_monotonic scale; one already past gives a difference of 0 or
// less and returns at once.
void _clock_sleep_until(double deadline, PlatformWaker* waker) {
  _clock_sleep_seconds(deadline - _clock_monotonic(), waker);
}

void _clock_set_monotonic_source(MonotonicSource source) {
  monotonic_source.store(source, std::memory_order_release);
}

void _clock_set_sleep_source(SleepSource source) {
  sleep_source.store(source, std::memory_order_release);
}

void _clock_set_sleep_tick(double tick_seconds) {
  // Negative and NaN ticks are stored as 0, the value that turns rounding off.
  sleep_tick.store(tick_seconds > 0.0 ? tick_seconds : 0.0, std::memory_order_release);
}

}  // namespace vantle

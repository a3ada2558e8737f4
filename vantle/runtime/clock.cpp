// Wall and monotonic clocks on std::chrono.
#include "vantle/runtime/clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace vantle {

namespace {
// Null selects steady_clock; a non-null function replaces it for every caller of _clock_monotonic.
std::atomic<MonotonicSource> monotonic_source{nullptr};
}

double _get_timestamp(TimeRecord* record) {
  TimeRecord local{};
  // A null record is swapped for a local one, so the return value is computed the same way in both
  // cases.
  TimeRecord* out = record != nullptr ? record : &local;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // For example, 12345 ms gives 12 seconds and 345 milliseconds, returned as 12.345.
  out->seconds = ms / 1000;
  out->milliseconds = static_cast<int32_t>(ms % 1000);
  return static_cast<double>(out->seconds) + out->milliseconds / 1000.0;
}

double _clock_monotonic() {
  // Loaded once, so a source reset to null between the check and the call cannot cause a null
  // call.
  const MonotonicSource source = monotonic_source.load(std::memory_order_acquire);
  if (source != nullptr) return source();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

void _clock_sleep_ms(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void _clock_set_monotonic_source(MonotonicSource source) {
  monotonic_source.store(source, std::memory_order_release);
}

}  // namespace vantle

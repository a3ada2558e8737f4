// POSIX sleeps: the monotonic clock's own sleep, or a condition variable when a waker may end it.
// Timers here are already fine-grained, so the resolution calls do nothing.
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "vantle/platform/sleep.hpp"

namespace vantle {

struct PlatformWaker {
  std::mutex mutex;
  std::condition_variable changed;
  bool woken = false;
};

PlatformWaker* _platform_waker_create() {
  return new (std::nothrow) PlatformWaker();
}

void _platform_waker_dispose(PlatformWaker* waker) {
  delete waker;
}

void _platform_waker_wake(PlatformWaker* waker) {
  if (waker == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(waker->mutex);
    waker->woken = true;
  }
  waker->changed.notify_all();
}

void _platform_sleep(double seconds, PlatformWaker* waker) {
  if (!(seconds > 0.0)) return;
  const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  if (waker != nullptr) {
    std::unique_lock<std::mutex> lock(waker->mutex);
    waker->changed.wait_until(lock, std::chrono::steady_clock::now() + span,
                              [waker] { return waker->woken; });
    return;
  }
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  due.tv_sec += static_cast<time_t>(ns / 1000000000);
  due.tv_nsec += static_cast<long>(ns % 1000000000);
  if (due.tv_nsec >= 1000000000) {
    due.tv_nsec -= 1000000000;
    ++due.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

void _platform_timer_resolution_raise() {}

void _platform_timer_resolution_restore() {}

}  // namespace vantle

// Win32 sleeps on a waitable timer, one per thread. A high-resolution timer
// (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later) ends within about a
// millisecond whatever the system tick; without one, the runner raises the timer resolution to
// 1 ms (timeBeginPeriod) from its start to its shutdown, and an ordinary timer then does as well.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <atomic>
#include <cmath>
#include <new>

#include "vantle/platform/sim_clock.hpp"
#include "vantle/platform/sleep.hpp"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vantle {

struct PlatformWaker {
  HANDLE event;  // manual reset: stays signalled once woken
  std::atomic<int32_t> sleeper{-1};
};

namespace {

// The calling thread's timer, closed when the thread ends.
struct ThreadTimer {
  HANDLE handle = nullptr;
  bool tried = false;
  ~ThreadTimer() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

thread_local ThreadTimer thread_timer;

HANDLE high_resolution_timer() {
  return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                TIMER_ALL_ACCESS);
}

HANDLE timer_for_this_thread() {
  if (!thread_timer.tried) {
    thread_timer.tried = true;
    thread_timer.handle = high_resolution_timer();
    if (thread_timer.handle == nullptr) {
      thread_timer.handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
  }
  return thread_timer.handle;
}

// 1 when this system offers high-resolution timers, 0 when not, -1 not yet known.
std::atomic<int> high_resolution_known{-1};
std::atomic<int> resolution_raised{0};

bool has_high_resolution_timer() {
  int known = high_resolution_known.load(std::memory_order_acquire);
  if (known < 0) {
    const HANDLE probe = high_resolution_timer();
    known = probe != nullptr ? 1 : 0;
    if (probe != nullptr) CloseHandle(probe);
    high_resolution_known.store(known, std::memory_order_release);
  }
  return known == 1;
}

}  // namespace

PlatformWaker* _platform_waker_create() {
  auto* waker = new (std::nothrow) PlatformWaker{nullptr, {-1}};
  if (waker == nullptr) return nullptr;
  waker->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (waker->event == nullptr) {
    delete waker;
    return nullptr;
  }
  return waker;
}

void _platform_waker_dispose(PlatformWaker* waker) {
  if (waker == nullptr) return;
  CloseHandle(waker->event);
  delete waker;
}

void _platform_waker_wake(PlatformWaker* waker) {
  if (waker == nullptr) return;
  SetEvent(waker->event);
  // A thread sleeping on simulated time waits on the shared record's event, not on this one.
  _sim_clock_nudge(&waker->sleeper);
}

int32_t _platform_waker_is_woken(const PlatformWaker* waker) {
  return waker != nullptr && WaitForSingleObject(waker->event, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

std::atomic<int32_t>* _platform_waker_sleeper(PlatformWaker* waker) {
  return waker != nullptr ? &waker->sleeper : nullptr;
}

intptr_t _platform_waker_native(const PlatformWaker* waker) {
  return waker != nullptr ? reinterpret_cast<intptr_t>(waker->event) : -1;
}

void _platform_sleep(double seconds, PlatformWaker* waker) {
  if (!(seconds > 0.0)) return;
  // A margin over the due time bounds the wait even if the timer were never signalled.
  const DWORD limit_ms = static_cast<DWORD>(std::ceil(seconds * 1000.0)) + 50;
  const HANDLE timer = timer_for_this_thread();
  LARGE_INTEGER due{};
  // Negative: relative, in 100 ns units.
  due.QuadPart = -static_cast<LONGLONG>(std::ceil(seconds * 1.0e7));
  if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    if (waker != nullptr) {
      WaitForSingleObject(waker->event, limit_ms - 50);
    } else {
      Sleep(limit_ms - 50);
    }
    return;
  }
  if (waker != nullptr) {
    const HANDLE both[2] = {timer, waker->event};
    WaitForMultipleObjects(2, both, FALSE, limit_ms);
    CancelWaitableTimer(timer);
  } else {
    WaitForSingleObject(timer, limit_ms);
  }
}

void _platform_timer_resolution_raise() {
  if (has_high_resolution_timer()) return;
  if (resolution_raised.fetch_add(1, std::memory_order_acq_rel) == 0) timeBeginPeriod(1);
}

void _platform_timer_resolution_restore() {
  if (has_high_resolution_timer()) return;
  int raised = resolution_raised.load(std::memory_order_acquire);
  while (raised > 0 &&
         !resolution_raised.compare_exchange_weak(raised, raised - 1, std::memory_order_acq_rel)) {
  }
  if (raised == 1) timeEndPeriod(1);
}

}  // namespace vantle

// The one function through which the library sleeps, and the waker that ends a sleep early. On
// Windows a sleep must be accurate to about a millisecond, not the 15.6 ms default tick: it uses a
// high-resolution waitable timer where the system has one, else the timer resolution raised for
// as long as the runner runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantle {

// Ends sleeps early. Once woken it stays woken: every later sleep given it returns at once.
struct PlatformWaker;

// A new waker, or null when out of memory (sleeps given null run their full time).
PlatformWaker* _platform_waker_create();
// Frees it; no sleep may be using it. Null is harmless.
void _platform_waker_dispose(PlatformWaker* waker);
// Wakes a sleep under way on the waker and every later one. Null is harmless.
void _platform_waker_wake(PlatformWaker* waker);
// 1 once the waker has been woken; 0 for null.
int32_t _platform_waker_is_woken(const PlatformWaker* waker);
// Under a simulator's clock: the slot of the thread sleeping on the waker (-1: none), so that the
// thread that wakes it can hand the simulator a running thread at once. Null gives null.
std::atomic<int32_t>* _platform_waker_sleeper(PlatformWaker* waker);
// For a platform wait that watches a port and the waker together: the waker's pipe read end
// (POSIX) or its event handle (Windows) as an integer; -1 for null.
intptr_t _platform_waker_native(const PlatformWaker* waker);

// Sleeps the calling thread for `seconds` on the monotonic clock, or until `waker` (may be null)
// is woken. 0 or less returns at once.
void _platform_sleep(double seconds, PlatformWaker* waker);

// Raises the system timer resolution to about 1 ms where sleeps need it (Windows without a
// high-resolution waitable timer), until the matching restore. Calls nest.
void _platform_timer_resolution_raise();
void _platform_timer_resolution_restore();

}  // namespace vantle

// Simulated time for a program that a simulator started: the library's clock and its one sleep
// follow the record the simulator shares (see sim_clock_record.hpp). The program attaches once,
// at start, from the environment; a record that is missing or fails any check leaves it on the
// system's monotonic clock, and then every function here costs one pointer load.
//
// Threads that wait in the library own a slot in the record: claimed on first use (role USER,
// RUNNING), WAITING inside a wait, FREE again when the thread ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "vantle/platform/sim_clock_record.hpp"
#include "vantle/platform/sleep.hpp"

namespace vantle {

// The attached clock: the record and what the platform needs to wait on it.
struct SimClock {
  SimClockRecord* record = nullptr;
  // POSIX: the record file's descriptor; Windows: the wake event's handle.
  intptr_t native = -1;
  // POSIX: 1 when the simulator held its lock on the record at attach, so that the lock tells
  // whether it still lives.
  int32_t lock_held = 0;
  // Set once the simulator is seen gone without having closed the record.
  std::atomic<uint32_t> gone{0};
  // Once the record is closed, time goes on at real rate from where it was: steady ns + offset.
  std::atomic<int64_t> fallback_offset_ns{INT64_MIN};
};

// The attached clock, or null on the real clock. Read with acquire.
inline std::atomic<SimClock*> _sim_clock_current{nullptr};

// Simulated seconds now.
double _sim_clock_seconds(SimClock* clock);
// Simulated ns now (real time from where it stood once the simulator has let go).
int64_t _sim_clock_now_ns(SimClock* clock);

// Sleeps for `seconds` of simulated time, or until `waker` (may be null) is woken. Each single
// system wait is bounded by a real safety limit; `real_limit` (seconds, 0: none) bounds the whole
// call in real time, for a caller that must look at something else now and then.
void _sim_clock_sleep(SimClock* clock, double seconds, double real_limit, PlatformWaker* waker);

// After a waker was woken: turns the slot of the thread sleeping on it (`sleeper`, may be null)
// RUNNING, so that the simulator never sees every thread waiting between this thread's going on
// (or ending) and that one's waking; then raises the record's wake so that it looks again (it
// sleeps on the record, not on the waker). No-op when not attached.
void _sim_clock_nudge(std::atomic<int32_t>* sleeper);

// The calling thread's role (a SimThreadRole) for the simulator's order of waking. No-op when not
// attached.
void _sim_clock_set_thread_role(uint32_t role);

// For a thread about to be started: claims a slot RUNNING with `role` on its behalf, so that the
// simulator sees the thread from this moment and never moves time while it starts. -1 when not
// attached or no slot is free. The new thread takes it with _sim_clock_adopt; a thread that never
// started gives it back with _sim_clock_unreserve.
int32_t _sim_clock_reserve(uint32_t role);
void _sim_clock_adopt(int32_t reservation, uint32_t role);
void _sim_clock_unreserve(int32_t reservation);
// Marks the calling thread WAITING, for nothing in simulated time, around a wait for bytes on a
// port or `waker` (may be null); `end` marks it RUNNING again. 0 when the waker was already woken
// (the thread was not marked: the caller need not wait, but must still call `end`). `port` names
// the port for the simulator (0 when unknown).
int32_t _sim_clock_port_wait_begin(SimClock* clock, PlatformWaker* waker, uint64_t port = 0);
void _sim_clock_port_wait_end(SimClock* clock, PlatformWaker* waker);

// Counts bytes written to one of the simulator's own ports.
void _sim_clock_add_bytes_written(SimClock* clock, uint64_t count);

// One call of a user thread into the library. In lockstep, a user thread that keeps calling
// without ever waiting would hold the world: after kSimPollingCalls such calls since its last
// wait, the call first sleeps to the next tick of simulated time.
inline constexpr uint32_t kSimPollingCalls = 200;
inline constexpr int64_t kSimTickNs = 20000000;
void _sim_clock_note_call_on(SimClock* clock);
inline void _sim_clock_note_call() {
  SimClock* clock = _sim_clock_current.load(std::memory_order_acquire);
  if (clock != nullptr) _sim_clock_note_call_on(clock);
}

// Test hook: attaches to the record named `name` (a path on POSIX, a mapping name on Windows)
// with every check of the attach from the environment; 1 when attached. Null detaches. The
// calling thread claims no slot until it first uses one. Not a user setting.
int32_t _sim_clock_attach_for_test(const char* name);

// The platform part.
// Opens and maps the record named `name` after checking where it lives and who owns it (not its
// contents); null when refused.
SimClock* _sim_clock_platform_open(const char* name);
// Unmaps and closes a record that failed the checks of its contents.
void _sim_clock_platform_close(SimClock* clock);
// Waits until the record's wake differs from `seen`, or `limit_ns` of real time passed; 0 when
// the time passed.
int32_t _sim_clock_platform_wait(SimClock* clock, uint32_t seen, int64_t limit_ns);
// Wakes every thread waiting on the record's wake, in every process.
void _sim_clock_platform_wake(SimClock* clock);
// 0 once the simulator is known gone.
int32_t _sim_clock_platform_alive(SimClock* clock);
// The system's id of the calling thread (the simulator looks the thread up by it).
int64_t _sim_clock_platform_thread_id();
int64_t _sim_clock_platform_process_id();

}  // namespace vantle

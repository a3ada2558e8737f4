// The record a simulator shares with the program it starts, so that the program's clock and
// sleeps follow simulated time. The simulator creates it (a 0600 file in the user's private
// folder on POSIX, a named file mapping on Windows) and names it in kSimClockVariable; the
// library maps it and checks magic, version and size before trusting it. Without it, the library
// keeps the system's monotonic clock.
//
// Time. The simulator publishes a time base under a seqlock (`seq` odd while it writes):
//   simulated ns = base_sim_ns                                               when paused or
//   lockstep
//                = base_sim_ns + (steady ns - base_real_ns) * rate_milli / 1000  otherwise
// where steady ns is std::chrono::steady_clock (CLOCK_MONOTONIC on Linux, the performance
// counter on Windows), which both processes share.
//
// Waking. Whenever time moves or the base changes, the simulator raises `wake` and wakes every
// waiter on it (a futex on POSIX, the named event on Windows). A library waker raises it too.
// Waits on it are bounded by a real safety limit, so nothing hangs if the simulator dies. On POSIX
// the simulator holds an exclusive flock on the record file (opened close-on-exec, so that the
// program does not inherit it) for as long as it lives: a library that found the lock held when
// it attached and later finds it free knows the simulator is gone without having set `closed`,
// and returns to real time.
//
// Lockstep. Every library thread that sleeps owns a slot. Its state is RUNNING while it is away
// from the library's waits and WAITING while inside one, with the simulated deadline it waits for
// (kSimNoDeadline: woken by something else, such as bytes on its port or a waker, with `port`
// naming the port). The simulator
// moves time only when no slot is RUNNING and every byte the library wrote to the simulator's
// ports (`bytes_written`) has been read and handled; then it jumps to the earliest deadline or its
// next tick, turns the slots it is about to wake from WAITING to RUNNING itself (so it never
// mistakes a thread not yet scheduled for a waiting one), raises `wake` and wakes them. Threads
// due at the same simulated time are woken one at a time, in the order (role, slot), each only
// once the previous is WAITING again, so that runs repeat. Hence in lockstep a thread leaves a
// sleep only once its slot has been turned RUNNING and time has reached its deadline (a slot turned
// RUNNING before its deadline goes back to WAITING); at a rate, as soon as time reaches it. A slot
// RUNNING longer than a short real grace, its thread asleep or busy outside the library, makes time
// run at real rate for that stretch and the run is marked `unrepeatable`.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantle {

inline constexpr char kSimClockVariable[] = "VANTLE_SIM_CLOCK";
inline constexpr uint32_t kSimClockMagic = 0x6B6C4376;  // "vClk"
inline constexpr uint32_t kSimClockVersion = 2;
inline constexpr int32_t kSimClockThreads = 64;
inline constexpr int64_t kSimNoDeadline = INT64_MAX;

enum SimClockMode : uint32_t { SIM_CLOCK_RATED = 0, SIM_CLOCK_LOCKSTEP = 1 };
enum SimThreadState : uint32_t {
  SIM_THREAD_FREE = 0,
  SIM_THREAD_RUNNING = 1,
  SIM_THREAD_WAITING = 2
};
// Woken first at equal deadlines: a user's command written at time T goes out with the cycle at T.
enum SimThreadRole : uint32_t { SIM_ROLE_USER = 0, SIM_ROLE_CYCLE = 1, SIM_ROLE_IO = 2 };

struct SimClockThread {
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> role;
  // Simulated ns the thread waits for; kSimNoDeadline when it waits for something else.
  std::atomic<int64_t> deadline_ns;
  // Raised by the library at every change of state, so the simulator can tell a thread that went
  // round its wait from one that never moved.
  std::atomic<uint64_t> transitions;
  // The system's id of the thread (a Linux tid, a Windows thread id); 0 while a slot reserved for
  // a thread waits for it to start. The simulator looks at the thread itself before it calls a
  // RUNNING slot away: one asleep outside the library, or busy outside it, is away; one the
  // system has not let run is only late.
  std::atomic<int64_t> os_thread;
  std::atomic<int64_t> os_process;  // the system's id of its process
  // The port a thread WAITING for bytes waits on (on POSIX the device number of the terminal;
  // 0: unknown, or not a wait for bytes). Bytes a bridge sent to that port wake the thread by
  // themselves, so the simulator waits for it to stir before it moves time or wakes another.
  std::atomic<uint64_t> port;
};

struct SimClockRecord {
  uint32_t magic;
  uint32_t version;
  uint32_t size;  // sizeof(SimClockRecord)
  uint32_t reserved;
  std::atomic<uint32_t> seq;
  std::atomic<uint32_t> mode;
  std::atomic<uint32_t> paused;
  std::atomic<uint32_t> rate_milli;  // 100 to 20000
  std::atomic<int64_t> base_sim_ns;
  std::atomic<int64_t> base_real_ns;
  // The futex word (POSIX) every sleep waits on.
  std::atomic<uint32_t> wake;
  // 1 once the simulator is gone or has let the program go: the library returns to real time.
  std::atomic<uint32_t> closed;
  // 1 once a stretch ran at real rate in lockstep.
  std::atomic<uint32_t> unrepeatable;
  uint32_t reserved2;
  // Bytes the library has written to the simulator's own ports (raised after each write).
  std::atomic<uint64_t> bytes_written;
  SimClockThread threads[kSimClockThreads];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

}  // namespace vantle

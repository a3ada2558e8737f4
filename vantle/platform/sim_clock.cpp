// Simulated time read from the shared record, sleeps that follow it, and the slots by which the
// simulator sees which threads wait.
#include "vantle/platform/sim_clock.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vantle {

namespace {

constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kRelaxed = std::memory_order_relaxed;

// The real safety limit on each single wait on the record.
constexpr int64_t kSafetyLimitNs = 100000000;
constexpr int64_t kUnsetOffset = INT64_MIN;
// Reads of a base that a writer holds odd for this long are taken as they are (a simulator that
// died while writing).
constexpr int32_t kSeqlockTries = 100000;

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Base {
  uint32_t mode;
  uint32_t paused;
  uint32_t rate_milli;
  int64_t sim_ns;
  int64_t real_ns;
};

Base read_base(const SimClockRecord* record) {
  Base base{};
  for (int32_t tries = 0;; ++tries) {
    const uint32_t before = record->seq.load(kAcquire);
    base.mode = record->mode.load(kRelaxed);
    base.paused = record->paused.load(kRelaxed);
    base.rate_milli = record->rate_milli.load(kRelaxed);
    base.sim_ns = record->base_sim_ns.load(kRelaxed);
    base.real_ns = record->base_real_ns.load(kRelaxed);
    std::atomic_thread_fence(kAcquire);
    const uint32_t after = record->seq.load(kRelaxed);
    if ((before == after && (before & 1u) == 0) || tries >= kSeqlockTries) return base;
    if (tries > 64) std::this_thread::yield();
  }
}

bool moves_on_its_own(const Base& base) {
  return base.mode == SIM_CLOCK_RATED && base.paused == 0;
}

int64_t simulated_ns(const Base& base, int64_t steady) {
  if (!moves_on_its_own(base)) return base.sim_ns;
  const int64_t elapsed = steady > base.real_ns ? steady - base.real_ns : 0;
  const int64_t rate = base.rate_milli;
  // Split so that days of elapsed time at the top rate cannot overflow.
  return base.sim_ns + (elapsed / 1000) * rate + (elapsed % 1000) * rate / 1000;
}

bool let_go(SimClock* clock) {
  return clock->record->closed.load(kAcquire) != 0 || clock->gone.load(kAcquire) != 0;
}

// Real time from where simulated time stood when the simulator let the program go, so that the
// clock neither jumps nor stops.
int64_t fallback_now(SimClock* clock) {
  const int64_t steady = steady_ns();
  int64_t offset = clock->fallback_offset_ns.load(kAcquire);
  if (offset == kUnsetOffset) {
    const int64_t candidate = simulated_ns(read_base(clock->record), steady) - steady;
    if (clock->fallback_offset_ns.compare_exchange_strong(offset, candidate,
                                                          std::memory_order_acq_rel)) {
      offset = candidate;
    }
  }
  return steady + offset;
}

int64_t seconds_to_ns(double seconds) {
  if (!(seconds > 0.0)) return 0;
  if (seconds >= 9.0e9) return INT64_MAX / 2;
  // To the nearest ns, so that a deadline on a tick computed in seconds lands on the tick; at
  // least 1, so that a sleep always waits for time to move.
  const int64_t ns = std::llround(seconds * 1.0e9);
  return ns > 0 ? ns : 1;
}

// Claims a free slot RUNNING with `role` for the thread `os_thread` (0: one still to start); its
// index, or -1 when every slot is taken.
int32_t claim_slot(SimClock* clock, uint32_t role, int64_t os_thread) {
  for (int32_t i = 0; i < kSimClockThreads; ++i) {
    SimClockThread& slot = clock->record->threads[i];
    uint32_t expected = SIM_THREAD_FREE;
    if (slot.state.load(kRelaxed) != SIM_THREAD_FREE ||
        !slot.state.compare_exchange_strong(expected, SIM_THREAD_RUNNING,
                                            std::memory_order_acq_rel)) {
      continue;
    }
    slot.role.store(role, kRelease);
    slot.deadline_ns.store(kSimNoDeadline, kRelaxed);
    slot.os_process.store(_sim_clock_platform_process_id(), kRelaxed);
    slot.os_thread.store(os_thread, kRelease);
    slot.transitions.fetch_add(1, kRelease);
    return i;
  }
  return -1;
}

// The calling thread's slot in the record it was claimed in, freed when the thread ends.
struct ThreadSlot {
  SimClock* clock = nullptr;
  int32_t index = -1;
  uint32_t role = SIM_ROLE_USER;
  uint32_t calls = 0;

  ~ThreadSlot() { release(); }

  void release() {
    if (clock != nullptr && index >= 0) {
      SimClockThread& slot = clock->record->threads[index];
      slot.role.store(SIM_ROLE_USER, kRelaxed);
      slot.deadline_ns.store(kSimNoDeadline, kRelaxed);
      slot.os_thread.store(0, kRelaxed);
      slot.state.store(SIM_THREAD_FREE, kRelease);
      slot.transitions.fetch_add(1, kRelease);
    }
    clock = nullptr;
    index = -1;
  }

  // A slot reserved for this thread by the one that started it.
  void adopt(SimClock* current, int32_t reserved) {
    release();
    clock = current;
    index = reserved;
  }

  // The slot in `current`, claimed on first use; null when every slot is taken (the thread then
  // waits on time alone, unseen by the simulator).
  SimClockThread* in(SimClock* current) {
    if (clock != current) {
      release();
      clock = current;
      index = claim_slot(current, role, _sim_clock_platform_thread_id());
    }
    return index >= 0 ? &current->record->threads[index] : nullptr;
  }
};

thread_local ThreadSlot this_thread_slot;

void set_state(SimClockThread* slot, uint32_t state) {
  slot->state.store(state, kRelease);
  slot->transitions.fetch_add(1, kRelease);
}

// The one wait: until simulated time reaches `deadline` (and, in lockstep, the simulator has
// turned this thread's slot back to RUNNING, which it does in its order of waking), until the
// waker is woken, or until `real_limit_ns` of real time has passed (0: no limit).
void wait_until(SimClock* clock, int64_t deadline, int64_t real_limit_ns, PlatformWaker* waker) {
  SimClockRecord* record = clock->record;
  SimClockThread* slot = this_thread_slot.in(clock);
  this_thread_slot.calls = 0;
  const int64_t real_end = real_limit_ns > 0 ? steady_ns() + real_limit_ns : INT64_MAX;
  std::atomic<int32_t>* sleeper = _platform_waker_sleeper(waker);
  if (slot != nullptr) {
    // Told before the waker is looked at: a waker woken after this look hands this slot back.
    if (sleeper != nullptr) sleeper->store(this_thread_slot.index, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waker != nullptr && _platform_waker_is_woken(waker) != 0) {
      if (sleeper != nullptr) sleeper->store(-1, kRelease);
      return;
    }
    slot->deadline_ns.store(deadline, kRelaxed);
    set_state(slot, SIM_THREAD_WAITING);
  }
  for (;;) {
    // Read before anything it guards, so that a change after these reads ends the wait below.
    const uint32_t seen = record->wake.load(kAcquire);
    if (waker != nullptr && _platform_waker_is_woken(waker) != 0) break;
    const int64_t real_now = steady_ns();
    if (real_now >= real_end) break;
    if (let_go(clock)) {
      const int64_t left = deadline - fallback_now(clock);
      if (left > 0) {
        const int64_t real_left = real_end - real_now;
        _platform_sleep((left < real_left ? left : real_left) / 1.0e9, waker);
      }
      break;
    }
    const Base base = read_base(record);
    const int64_t now = simulated_ns(base, real_now);
    const bool scheduled = slot == nullptr || base.mode != SIM_CLOCK_LOCKSTEP ||
                           slot->state.load(kAcquire) != SIM_THREAD_WAITING;
    if (now >= deadline && scheduled) break;
    if (slot != nullptr && now < deadline && slot->state.load(kAcquire) != SIM_THREAD_WAITING) {
      // Turned RUNNING before its time: still waiting.
      set_state(slot, SIM_THREAD_WAITING);
    }
    int64_t limit = kSafetyLimitNs;
    if (moves_on_its_own(base) && now < deadline && base.rate_milli > 0) {
      const int64_t real_to_deadline =
          (deadline - now) / base.rate_milli * 1000 +
          ((deadline - now) % base.rate_milli) * 1000 / static_cast<int64_t>(base.rate_milli) + 1;
      if (real_to_deadline < limit) limit = real_to_deadline;
    }
    if (real_end - real_now < limit) limit = real_end - real_now;
    if (_sim_clock_platform_wait(clock, seen, limit) == 0 && clock->lock_held != 0 &&
        _sim_clock_platform_alive(clock) == 0) {
      clock->gone.store(1, kRelease);
    }
  }
  if (slot != nullptr) set_state(slot, SIM_THREAD_RUNNING);
  if (sleeper != nullptr) sleeper->store(-1, kRelease);
  this_thread_slot.calls = 0;
}

// Enough for the clocks a test run attaches in turn.
constexpr int32_t kReplacedClocks = 4096;

SimClock* attach(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  SimClock* clock = _sim_clock_platform_open(name);
  if (clock == nullptr) return nullptr;
  const SimClockRecord* record = clock->record;
  if (record->magic != kSimClockMagic || record->version != kSimClockVersion ||
      record->size != sizeof(SimClockRecord)) {
    _sim_clock_platform_close(clock);
    return nullptr;
  }
  return clock;
}

// The program a simulator started follows its clock from the first instruction of the library;
// the thread that loads the library (the program's main thread) is running from then on.
SimClock* attach_from_environment() {
  SimClock* clock = attach(std::getenv(kSimClockVariable));
  if (clock != nullptr) {
    _sim_clock_current.store(clock, kRelease);
    this_thread_slot.in(clock);
  }
  return clock;
}

[[maybe_unused]] SimClock* const attached_at_start = attach_from_environment();

}  // namespace

int64_t _sim_clock_now_ns(SimClock* clock) {
  if (let_go(clock)) return fallback_now(clock);
  return simulated_ns(read_base(clock->record), steady_ns());
}

double _sim_clock_seconds(SimClock* clock) {
  return static_cast<double>(_sim_clock_now_ns(clock)) / 1.0e9;
}

void _sim_clock_sleep(SimClock* clock, double seconds, double real_limit, PlatformWaker* waker) {
  const int64_t span = seconds_to_ns(seconds);
  if (span <= 0) return;
  const int64_t now = _sim_clock_now_ns(clock);
  const int64_t deadline = now > INT64_MAX - span ? INT64_MAX - 1 : now + span;
  wait_until(clock, deadline, seconds_to_ns(real_limit), waker);
}

void _sim_clock_nudge(std::atomic<int32_t>* sleeper) {
  SimClock* clock = _sim_clock_current.load(kAcquire);
  if (clock == nullptr) return;
  // The sleeper may be between telling its slot and marking it WAITING: a short real wait for it
  // to settle, bounded in case it never does.
  const int64_t give_up = steady_ns() + kSafetyLimitNs;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int32_t index = sleeper != nullptr ? sleeper->load(std::memory_order_seq_cst) : -1;
       index >= 0 && index < kSimClockThreads; index = sleeper->load(std::memory_order_seq_cst)) {
    std::atomic<uint32_t>& state = clock->record->threads[index].state;
    uint32_t expected = SIM_THREAD_WAITING;
    if (state.compare_exchange_strong(expected, SIM_THREAD_RUNNING, std::memory_order_acq_rel)) {
      clock->record->threads[index].transitions.fetch_add(1, kRelease);
      break;
    }
    if (steady_ns() > give_up) break;
    std::this_thread::yield();
  }
  clock->record->wake.fetch_add(1, kRelease);
  _sim_clock_platform_wake(clock);
}

int32_t _sim_clock_reserve(uint32_t role) {
  SimClock* clock = _sim_clock_current.load(kAcquire);
  if (clock == nullptr) return -1;
  return claim_slot(clock, role, 0);
}

void _sim_clock_adopt(int32_t reservation, uint32_t role) {
  this_thread_slot.role = role;
  SimClock* clock = _sim_clock_current.load(kAcquire);
  if (clock == nullptr) return;
  if (reservation >= 0 && reservation < kSimClockThreads) {
    this_thread_slot.adopt(clock, reservation);
    clock->record->threads[reservation].role.store(role, kRelease);
    clock->record->threads[reservation].os_thread.store(_sim_clock_platform_thread_id(), kRelease);
    return;
  }
  _sim_clock_set_thread_role(role);
}

void _sim_clock_unreserve(int32_t reservation) {
  SimClock* clock = _sim_clock_current.load(kAcquire);
  if (clock == nullptr || reservation < 0 || reservation >= kSimClockThreads) return;
  SimClockThread& slot = clock->record->threads[reservation];
  slot.role.store(SIM_ROLE_USER, kRelaxed);
  slot.deadline_ns.store(kSimNoDeadline, kRelaxed);
  slot.os_thread.store(0, kRelaxed);
  slot.state.store(SIM_THREAD_FREE, kRelease);
  slot.transitions.fetch_add(1, kRelease);
}

void _sim_clock_set_thread_role(uint32_t role) {
  this_thread_slot.role = role;
  SimClock* clock = _sim_clock_current.load(kAcquire);
  if (clock == nullptr) return;
  SimClockThread* slot = this_thread_slot.in(clock);
  if (slot != nullptr) slot->role.store(role, kRelease);
}

int32_t _sim_clock_port_wait_begin(SimClock* clock, PlatformWaker* waker, uint64_t port) {
  SimClockThread* slot = this_thread_slot.in(clock);
  this_thread_slot.calls = 0;
  if (slot == nullptr) return 1;
  std::atomic<int32_t>* sleeper = _platform_waker_sleeper(waker);
  if (sleeper != nullptr) {
    sleeper->store(this_thread_slot.index, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (_platform_waker_is_woken(waker) != 0) {
      sleeper->store(-1, kRelease);
      return 0;
    }
  }
  slot->deadline_ns.store(kSimNoDeadline, kRelaxed);
  slot->port.store(port, kRelaxed);
  set_state(slot, SIM_THREAD_WAITING);
  return 1;
}

void _sim_clock_port_wait_end(SimClock* clock, PlatformWaker* waker) {
  SimClockThread* slot = this_thread_slot.in(clock);
  if (slot != nullptr) {
    set_state(slot, SIM_THREAD_RUNNING);
    slot->port.store(0, kRelaxed);
  }
  std::atomic<int32_t>* sleeper = _platform_waker_sleeper(waker);
  if (sleeper != nullptr) sleeper->store(-1, kRelease);
}

void _sim_clock_add_bytes_written(SimClock* clock, uint64_t count) {
  clock->record->bytes_written.fetch_add(count, kRelease);
}

void _sim_clock_note_call_on(SimClock* clock) {
  ThreadSlot& self = this_thread_slot;
  self.in(clock);
  if (self.role != SIM_ROLE_USER || ++self.calls < kSimPollingCalls) return;
  self.calls = 0;
  if (let_go(clock)) return;
  const Base base = read_base(clock->record);
  if (base.mode != SIM_CLOCK_LOCKSTEP) return;
  // Ticks count from simulated 0, so the same calls meet the same tick on every run.
  const int64_t now = simulated_ns(base, steady_ns());
  wait_until(clock, (now / kSimTickNs + 1) * kSimTickNs, 0, nullptr);
}

int32_t _sim_clock_attach_for_test(const char* name) {
  // A clock replaced here stays mapped, and reachable: threads and their slots may still point
  // into it.
  static std::atomic<SimClock*> replaced[kReplacedClocks] = {};
  static std::atomic<int32_t> replaced_count{0};
  SimClock* previous = _sim_clock_current.load(kAcquire);
  if (previous != nullptr) {
    const int32_t k = replaced_count.fetch_add(1);
    if (k < kReplacedClocks) replaced[k].store(previous, kRelease);
  }
  if (name == nullptr) {
    _sim_clock_current.store(nullptr, kRelease);
    return 0;
  }
  SimClock* clock = attach(name);
  if (clock == nullptr) return 0;
  _sim_clock_current.store(clock, kRelease);
  return 1;
}

}  // namespace vantle

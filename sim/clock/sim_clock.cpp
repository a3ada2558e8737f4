// The simulator's timekeeper: the seqlock writer of the shared clock record.
#include "sim/clock/sim_clock.hpp"

#include <algorithm>

namespace vantle::sim {
namespace {

using Steady = std::chrono::steady_clock;

// Keeps simulated time in a record that can be shared with another process, and wakes sleepers
// when it changes. While rated, time is a base plus the real time since, scaled by the rate;
// paused or in lockstep it stands at the base until a new one is published. A change of rate,
// pause or mode takes mutex_, notes what was asked, lets publish_locked set a new base, then calls
// notify once the lock is released. Readers take no lock: publish_locked brackets its writes with
// `seq`, and read_now tries again if it changed.
int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
      .count();
}

void init_record(SimClockRecord& r) {
  r.magic = kSimClockMagic;
  r.version = kSimClockVersion;
  r.size = sizeof(SimClockRecord);
  r.seq.store(0, std::memory_order_relaxed);
  r.mode.store(SIM_CLOCK_RATED, std::memory_order_relaxed);
  r.paused.store(0, std::memory_order_relaxed);
  r.rate_milli.store(1000, std::memory_order_relaxed);
  r.base_sim_ns.store(0, std::memory_order_relaxed);
  // Simulated time 0 is tied to this moment, and a rate of 1000 thousandths makes it run at real
  // speed from here.
  r.base_real_ns.store(steady_ns(), std::memory_order_relaxed);
  r.wake.store(0, std::memory_order_relaxed);
  r.closed.store(0, std::memory_order_relaxed);
  r.unrepeatable.store(0, std::memory_order_relaxed);
  r.bytes_written.store(0, std::memory_order_relaxed);
  for (SimClockThread& t : r.threads) {
    t.state.store(SIM_THREAD_FREE, std::memory_order_relaxed);
    t.role.store(SIM_ROLE_USER, std::memory_order_relaxed);
    t.deadline_ns.store(kSimNoDeadline, std::memory_order_relaxed);
    t.transitions.store(0, std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_release);
}

// Simulated ns from one consistent reading of the record.
int64_t read_now(const SimClockRecord& r) {
  for (;;) {
    const uint32_t before = r.seq.load(std::memory_order_acquire);
    // An odd count means a writer is halfway through its fields.
    if ((before & 1U) != 0) continue;
    const uint32_t mode = r.mode.load(std::memory_order_acquire);
    const uint32_t paused = r.paused.load(std::memory_order_acquire);
    const uint32_t rate = r.rate_milli.load(std::memory_order_acquire);
    const int64_t base_sim = r.base_sim_ns.load(std::memory_order_acquire);
    const int64_t base_real = r.base_real_ns.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The fence above keeps the field reads ahead of this second look. A changed count means they
    // may mix two publications, so they are thrown away.
    if (r.seq.load(std::memory_order_relaxed) != before) continue;
    if (mode == SIM_CLOCK_LOCKSTEP || paused != 0) return base_sim;
    const int64_t real = steady_ns() - base_real;
    // Dividing before multiplying keeps long runs from overflowing. At rate 500, 2,500,700 real ns
    // give 2500 * 500 + 700 * 500 / 1000 = 1,250,350 simulated ns.
    return base_sim + real / 1000 * rate + real % 1000 * rate / 1000;
  }
}

// Lockstep time stands on the ticks' grid, so that the bridges' packets and the world's steps
// fall on it.
int64_t next_tick(int64_t ns) {
  // Rounds up, and leaves a time already on the grid alone: were a tick 1000 ns, 2300 would become
  // 3000 and 3000 would stay.
  return (ns + SimClock::kTickNs - 1) / SimClock::kTickNs * SimClock::kTickNs;
}

}  // namespace

SimClock::SimClock() : own_record_(std::make_unique<SimClockRecord>()), real_start_(Steady::now()) {
  record_ = own_record_.get();
  init_record(*record_);
}

SimClock::~SimClock() {
  // Set before the wake, so that a sleeper it rouses can see the clock is closed.
  record_->closed.store(1, std::memory_order_release);
  wake_sleepers();
}

int64_t SimClock::now_ns() const {
  return read_now(*record_);
}

double SimClock::real_seconds() const {
  return std::chrono::duration<double>(Steady::now() - real_start_).count();
}

std::chrono::nanoseconds SimClock::real_wait(TimePoint deadline) const {
  const int64_t left = to_ns(deadline) - now_ns();
  if (left <= 0) return std::chrono::nanoseconds::zero();
  const SimClockRecord& r = *record_;
  const std::chrono::nanoseconds idle = kIdleWait;
  // Time stands still here by itself, so no real duration can be worked out. The wait is only a
  // cap: callers must look at the clock again afterwards.
  if (r.mode.load(std::memory_order_acquire) == SIM_CLOCK_LOCKSTEP ||
      r.paused.load(std::memory_order_acquire) != 0) {
    return idle;
  }
  // At least 1, as it divides below. At rate 3000, 1,000,001 ns left give 333,000 + 334 = 333,334
  // real ns, the exact third rounded up.
  const uint32_t rate = std::max<uint32_t>(r.rate_milli.load(std::memory_order_acquire), 1);
  // Rounded up, so that a waiter wakes at or just after its deadline, not a little before.
  const int64_t real = left / rate * 1000 + (left % rate * 1000 + rate - 1) / rate;
  return std::min(std::chrono::nanoseconds(real), idle);
}

// The caller holds mutex_, which keeps writers of `seq` apart. The base is tied to the real time
// of this call, so anything but the current simulated time makes the clock jump.
void SimClock::publish_locked(int64_t base_sim) {
  SimClockRecord& r = *record_;
  // Forced real time overrides lockstep, rate and pause; stretch overrides lockstep and rate but
  // still lets a pause hold.
  const bool real = forced_real_ || stretch_;
  const uint32_t mode = lockstep_ && !real ? SIM_CLOCK_LOCKSTEP : SIM_CLOCK_RATED;
  const uint32_t paused = asked_paused_ && !forced_real_ ? 1U : 0U;
  const uint32_t rate = real ? 1000U : asked_rate_;
  const uint32_t seq = r.seq.load(std::memory_order_relaxed);
  // Odd from here until the last store; the fence keeps the field writes from being seen ahead of
  // it.
  r.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  r.mode.store(mode, std::memory_order_relaxed);
  r.paused.store(paused, std::memory_order_relaxed);
  r.rate_milli.store(rate, std::memory_order_relaxed);
  r.base_sim_ns.store(base_sim, std::memory_order_relaxed);
  r.base_real_ns.store(steady_ns(), std::memory_order_relaxed);
  r.seq.store(seq + 2, std::memory_order_release);
}

void SimClock::set_rate_milli(uint32_t rate) {
  {
    std::lock_guard lock(mutex_);
    asked_rate_ = std::clamp(rate, kMinRateMilli, kMaxRateMilli);
    // now_ns() is read while the old rate is still published, so time carries on without a jump
    // and only its speed changes.
    publish_locked(now_ns());
  }
  // Called after the lock is let go, so a listener can use methods that take mutex_.
  notify();
}

uint32_t SimClock::rate_milli() const {
  std::lock_guard lock(mutex_);
  // The rate asked for, which may differ from the published one while real time is forced or
  // stretched.
  return asked_rate_;
}

void SimClock::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    asked_paused_ = paused;
    publish_locked(now_ns());
  }
  notify();
}

bool SimClock::paused() const {
  std::lock_guard lock(mutex_);
  return asked_paused_;
}

void SimClock::set_lockstep(bool lockstep) {
  {
    std::lock_guard lock(mutex_);
    lockstep_ = lockstep;
    // Entering lockstep moves time forward by less than a tick to reach the grid; leaving it goes
    // on from where time stands.
    publish_locked(lockstep ? next_tick(now_ns()) : now_ns());
  }
  notify();
}

bool SimClock::lockstep() const {
  std::lock_guard lock(mutex_);
  return lockstep_;
}

void SimClock::mark_unrepeatable() {
  record_->unrepeatable.store(1, std::memory_order_release);
}

bool SimClock::unrepeatable() const {
  return record_->unrepeatable.load(std::memory_order_acquire) != 0;
}

void SimClock::set_forced_real(bool forced) {
  {
    std::lock_guard lock(mutex_);
    if (forced_real_ == forced) return;
    forced_real_ = forced;
    publish_locked(now_ns());
  }
  notify();
}

bool SimClock::forced_real() const {
  std::lock_guard lock(mutex_);
  return forced_real_;
}

void SimClock::set_stretch(bool stretch, bool mark) {
  {
    std::lock_guard lock(mutex_);
    if (stretch_ == stretch) return;
    stretch_ = stretch;
    // Marked when a stretch ends, not when it begins, and only if the caller asks.
    if (!stretch && mark) mark_unrepeatable();
    publish_locked(!stretch && lockstep_ ? next_tick(now_ns()) : now_ns());
  }
  notify();
}

bool SimClock::stretch() const {
  std::lock_guard lock(mutex_);
  return stretch_;
}

void SimClock::step() {
  {
    std::lock_guard lock(mutex_);
    if (!asked_paused_ || forced_real_) return;
    // In lockstep the step is only counted, for take_step to hand out; otherwise the paused base
    // itself moves one tick.
    if (lockstep_ && !stretch_) {
      steps_.fetch_add(1, std::memory_order_acq_rel);
    } else {
      publish_locked(now_ns() + kTickNs);
    }
  }
  notify();
}

bool SimClock::take_step() {
  uint32_t steps = steps_.load(std::memory_order_acquire);
  while (steps > 0) {
    // A failed exchange reloads `steps`, so the loop checks again and two callers can't take the
    // same step or go below zero.
    if (steps_.compare_exchange_weak(steps, steps - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void SimClock::set_time_ns(int64_t ns) {
  {
    std::lock_guard lock(mutex_);
    // Time never goes back: an earlier `ns` leaves it where it is.
    publish_locked(std::max(ns, now_ns()));
  }
  notify();
}

void SimClock::notify() {
  // Changed before the wake, so a thread about to sleep on the old value is turned back by the
  // futex instead of missing the change.
  record_->wake.fetch_add(1, std::memory_order_acq_rel);
  wake_sleepers();
  for (const auto& listener : listeners_) listener();
}

void SimClock::on_change(std::function<void()> listener) {
  // Neither this nor notify locks the list, so add listeners before other threads can change the
  // clock.
  listeners_.push_back(std::move(listener));
}

}  // namespace vantle::sim

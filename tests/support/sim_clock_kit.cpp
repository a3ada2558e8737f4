/*
 * Writes a shared clock record the way a simulator does, so a test can steer the time the library
 * sees. The constructor creates the record, fills its header and publishes lockstep time 0; attach
 * then hands its name to the library. Time changes go through a sequence counter and end in wake,
 * while find_slot and await_state watch the threads' slots.
 */
#include "support/sim_clock_kit.hpp"

#include <chrono>

#include "support/poll.hpp"

namespace vantle::test {

SimClockKit::SimClockKit() {
  create();
  record_->magic = kSimClockMagic;
  record_->version = kSimClockVersion;
  record_->size = sizeof(SimClockRecord);
  lockstep_at(0);
}

SimClockKit::~SimClockKit() {
  _sim_clock_attach_for_test(nullptr);
  destroy();
}

bool SimClockKit::attach() {
  return _sim_clock_attach_for_test(name_.c_str()) == 1;
}

int64_t SimClockKit::steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SimClockKit::publish(uint32_t mode, uint32_t paused, uint32_t rate_milli, int64_t sim_ns,
                          int64_t real_ns) {
  const uint32_t seq = record_->seq.load(std::memory_order_relaxed);
  // An odd count marks an update in progress: 4 becomes 5 here and 6 at the end. Two writers at
  // once would break this.
  record_->seq.store(seq + 1, std::memory_order_relaxed);
  // Keeps the field stores below from becoming visible ahead of the odd count.
  std::atomic_thread_fence(std::memory_order_release);
  record_->mode.store(mode, std::memory_order_relaxed);
  record_->paused.store(paused, std::memory_order_relaxed);
  record_->rate_milli.store(rate_milli, std::memory_order_relaxed);
  record_->base_sim_ns.store(sim_ns, std::memory_order_relaxed);
  record_->base_real_ns.store(real_ns, std::memory_order_relaxed);
  record_->seq.store(seq + 2, std::memory_order_release);
  wake();
}

void SimClockKit::step_and_wake(int64_t sim_ns, int32_t index) {
  const uint32_t seq = record_->seq.load(std::memory_order_relaxed);
  record_->seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  record_->base_sim_ns.store(sim_ns, std::memory_order_relaxed);
  record_->seq.store(seq + 2, std::memory_order_release);
  // A negative index moves the time without releasing a slot.
  if (index >= 0) {
    uint32_t waiting = SIM_THREAD_WAITING;
    // Exchanged only if the slot is still waiting, so any other state is left alone; the new time
    // is already published by then.
    record_->threads[index].state.compare_exchange_strong(waiting, SIM_THREAD_RUNNING);
  }
  wake();
}

void SimClockKit::wake() {
  // The counter changes before the platform wake, so a woken thread can see that it moved.
  record_->wake.fetch_add(1, std::memory_order_release);
  platform_wake();
}

void SimClockKit::close_record() {
  record_->closed.store(1, std::memory_order_release);
  wake();
}

void SimClockKit::die() {
  release_hold();
}

int32_t SimClockKit::find_slot(uint32_t state, int32_t role) const {
  for (int32_t i = 0; i < kSimClockThreads; ++i) {
    const SimClockThread& slot = record_->threads[i];
    if (slot.state.load() == state &&
        (role < 0 || slot.role.load() == static_cast<uint32_t>(role))) {
      return i;
    }
  }
  return -1;
}

bool SimClockKit::await_state(int32_t index, uint32_t state) const {
  // Polled about once a millisecond, so a state held more briefly can be missed.
  return poll_until([&] { return record_->threads[index].state.load() == state; },
                    std::chrono::seconds(10));
}

}  // namespace vantle::test

// Plays the simulator's side of the shared clock record inside a test: creates a record the
// library accepts, publishes time as the simulator would, and reads the threads' slots.
#pragma once

#include <cstdint>
#include <string>

#include "vantle/platform/sim_clock.hpp"
#include "vantle/platform/sim_clock_record.hpp"

namespace vantle::test {

class SimClockKit {
 public:
  // A valid record in a private folder of its own (POSIX) or under a fresh name (Windows),
  // lockstep at simulated 0, held as a live simulator holds it.
  SimClockKit();
  ~SimClockKit();
  SimClockKit(const SimClockKit&) = delete;
  SimClockKit& operator=(const SimClockKit&) = delete;

  SimClockRecord& record() { return *record_; }
  // What the library is given to attach to.
  const std::string& name() const { return name_; }
  // Attaches the library to this record through the test hook; true when it was accepted.
  bool attach();

  // Publishes a time base under the seqlock, then wakes the sleepers.
  void publish(uint32_t mode, uint32_t paused, uint32_t rate_milli, int64_t sim_ns,
               int64_t real_ns);
  void lockstep_at(int64_t sim_ns) { publish(SIM_CLOCK_LOCKSTEP, 0, 1000, sim_ns, steady_ns()); }
  void rated(uint32_t rate_milli, int64_t sim_ns) {
    publish(SIM_CLOCK_RATED, 0, rate_milli, sim_ns, steady_ns());
  }
  void paused_at(int64_t sim_ns) { publish(SIM_CLOCK_RATED, 1, 1000, sim_ns, steady_ns()); }
  // Moves lockstep time to `sim_ns` and wakes the slot `index` as the scheduler does.
  void step_and_wake(int64_t sim_ns, int32_t index);
  // Raises wake and wakes every waiter.
  void wake();
  // Lets the program go: closed, then wake.
  void close_record();
  // Drops the simulator's lock, as a simulator that died would, without a word.
  void die();

  // The first slot in `state` (and `role`, unless negative), or -1.
  int32_t find_slot(uint32_t state, int32_t role = -1) const;
  // Waits (real time, generously) until slot `index` is in `state`; false if it never got there.
  bool await_state(int32_t index, uint32_t state) const;

  static int64_t steady_ns();

 private:
  // The platform part: create the record, take the simulator's hold on it, wake, release.
  void create();
  void destroy();
  void platform_wake();
  void release_hold();

  SimClockRecord* record_ = nullptr;
  std::string name_;
  std::string folder_;
  intptr_t file_ = -1;
  intptr_t event_ = 0;
  intptr_t mapping_ = 0;
};

}  // namespace vantle::test

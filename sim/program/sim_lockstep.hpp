// The lockstep scheduler of `quibbit-sim --speed max`. Simulated time stands still while the
// program works and moves only when everything is quiet: every bridge has taken its turn at the
// present time, every line a bridge sent to a program that holds its port has been read, every
// byte the program wrote to the simulator's ports has been read and handled, and no thread of
// the program is away from the library's waits. Then the threads due are woken one at a time in
// (role, slot) order, each once the one before is waiting again, and time jumps to the earliest
// deadline or the next tick. A program that stays away from the library longer than kGrace
// (a thread asleep outside the library's waits, or busy outside it) lets time run at real rate
// until it is quiet again; the run is then not repeatable. A thread the system has only not let
// run yet (a busy machine) is waited for: that keeps runs repeatable under load, up to kLate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/clock/sim_clock.hpp"

namespace vantle::sim {

class SimLockstep {
 public:
  static constexpr std::chrono::milliseconds kGrace{50};
  // How long a program may take to reach the library at all (start, load, import) before
  // time runs at real rate without it.
  static constexpr std::chrono::seconds kStartGrace{10};
  // How long anything else that holds time (a thread the system does not let run, a bridge of
  // this simulator that has not taken its turn) is waited for before time runs without it.
  static constexpr std::chrono::seconds kLate{5};

  // `on_tick` runs on the scheduler's thread at every tick once the tick's work is done.
  SimLockstep(SimClock& clock, std::vector<VirtualBridge*> bridges,
              std::function<void()> on_tick = {});
  ~SimLockstep();  // stop()
  SimLockstep(const SimLockstep&) = delete;
  SimLockstep& operator=(const SimLockstep&) = delete;

  void start();
  void stop();

 private:
  enum class Settle { kQuiet, kStopped };

  void run();
  // `served`: whether every bridge must have taken its turn at `now` too; not while time runs
  // in a stretch, when no turn can keep up with it.
  bool quiet(int64_t now, bool served) const;
  // Notes the threads waiting for bytes on their ports, with what each port had been sent, just
  // before time moves and after each hand-off.
  void watch_readers();
  // Whether a thread waiting on a port the library named has been sent bytes since it was
  // watched and has not stirred yet: it wakes by itself, so nothing may move before it has.
  bool port_reader_may_wake() const;
  // Whether bytes left unread on a port may still be on their way to an I/O thread: bytes went
  // out since time moved and an I/O thread that was waiting then has not stirred since. Bytes on
  // a port nobody reads any more (a robot being disposed) then hold nothing once the others
  // have read theirs.
  bool reader_may_wake(uint64_t sent) const;
  uint64_t sent() const;
  // Waits until quiet; lets time run at real rate past the grace. Ends at a quiet time that
  // stands still.
  Settle settle();
  // Whether a thread of the program is away past the grace: asleep outside the library's waits
  // for a while, or busy outside them. Looks every few ms; `late` says yes at once.
  bool away(bool late);
  // Tells on_tick_ of a tick not told yet: `exact` only at its very start (lockstep), else
  // whenever time has moved into it (a stretch, where time runs by itself).
  void tell_tick(int64_t now, bool exact);
  // Wakes the slots due at `now` one at a time; false when stopped.
  bool wake_due(int64_t now);
  int64_t next_time(int64_t now) const;
  bool started() const;
  // Whether any thread of the program still holds a slot.
  bool threads_left() const;

  SimClock& clock_;
  SimClockRecord& record_;
  std::vector<VirtualBridge*> bridges_;
  std::function<void()> on_tick_;
  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point began_{};
  bool seen_program_ = false;
  int64_t last_tick_ = -1;  // the last tick told to on_tick_
  // The I/O threads waiting when the bridges last sent (slot, transitions), on the scheduler's
  // thread.
  uint64_t watch_sent_ = 0;
  std::vector<std::pair<int, uint64_t>> watched_;
  struct PortReader {
    int slot;
    uint64_t transitions;
    std::size_t bridge;
    uint64_t sent;  // what the bridge had sent when watched
  };
  std::vector<PortReader> port_readers_;
  // What away() saw of each slot's thread since the present settle began to look.
  struct Looked {
    bool valid = false;
    uint64_t transitions = 0;
    int64_t cpu_ns = 0;
    int asleep_looks = 0;
  };
  std::vector<Looked> looked_;
  std::chrono::steady_clock::time_point next_look_{};
  std::thread thread_;
};

}  // namespace vantle::sim

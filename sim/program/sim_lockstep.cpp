// Lockstep: simulated time moved by hand-offs between the simulator and the program.
#include "sim/program/sim_lockstep.hpp"

#include <algorithm>
#include <utility>

namespace vantle::sim {
namespace {

using Steady = std::chrono::steady_clock;

// Between looks at a program that is still busy. Short, since a tick's work is microseconds;
// a sleep rather than a spin, since the program needs the machine's few cores.
constexpr auto kLookAgain = std::chrono::microseconds(20);

}  // namespace

SimLockstep::SimLockstep(SimClock& clock, std::vector<VirtualBridge*> bridges,
                         std::function<void()> on_tick)
    : clock_(clock),
      record_(clock.record()),
      bridges_(std::move(bridges)),
      on_tick_(std::move(on_tick)) {}

SimLockstep::~SimLockstep() {
  stop();
}

void SimLockstep::start() {
  if (thread_.joinable()) return;
  stopping_.store(false, std::memory_order_release);
  began_ = Steady::now();
  thread_ = std::thread([this] { run(); });
}

void SimLockstep::stop() {
  stopping_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  // Whatever stretch was running ends with the run: it says nothing of the program's waits.
  clock_.set_stretch(false, false);
}

bool SimLockstep::started() const {
  if (record_.bytes_written.load(std::memory_order_acquire) > 0) return true;
  for (const SimClockThread& t : record_.threads) {
    if (t.state.load(std::memory_order_acquire) != SIM_THREAD_FREE) return true;
  }
  return false;
}

bool SimLockstep::threads_left() const {
  for (const SimClockThread& t : record_.threads) {
    if (t.state.load(std::memory_order_acquire) != SIM_THREAD_FREE) return true;
  }
  return false;
}

uint64_t SimLockstep::sent() const {
  uint64_t sent = 0;
  for (const VirtualBridge* bridge : bridges_) sent += bridge->bytes_sent();
  return sent;
}

void SimLockstep::watch_readers() {
  watched_.clear();
  for (int k = 0; k < kSimClockThreads; ++k) {
    const SimClockThread& t = record_.threads[k];
    if (t.state.load(std::memory_order_acquire) == SIM_THREAD_WAITING &&
        t.role.load(std::memory_order_acquire) == SIM_ROLE_IO) {
      watched_.emplace_back(k, t.transitions.load(std::memory_order_acquire));
    }
  }
  watch_sent_ = sent();
}

bool SimLockstep::reader_may_wake(uint64_t sent) const {
  if (sent == watch_sent_) return false;
  for (const auto& [k, transitions] : watched_) {
    if (record_.threads[k].transitions.load(std::memory_order_acquire) == transitions) return true;
  }
  return false;
}

bool SimLockstep::quiet(int64_t now, bool served) const {
  uint64_t read = 0;
  uint64_t sent = 0;
  bool unanswered = false;
  for (const VirtualBridge* bridge : bridges_) {
    if (served && SimClock::to_ns(bridge->served()) < now) return false;
    read += bridge->bytes_read();
    sent += bridge->bytes_sent();
  }
  for (const VirtualBridge* bridge : bridges_) {
    if (bridge->unanswered()) unanswered = true;
  }
  if (unanswered && reader_may_wake(sent)) return false;
  if (record_.bytes_written.load(std::memory_order_acquire) != read) return false;
  for (const SimClockThread& t : record_.threads) {
    if (t.state.load(std::memory_order_acquire) == SIM_THREAD_RUNNING) return false;
  }
  // Looked at last: a byte written after the count above leaves a thread running, or the
  // count moved on.
  if (record_.bytes_written.load(std::memory_order_acquire) != read) return false;
  // What the bridges answered while this look went on (a handshake reply) reaches the program
  // before it is woken, in every run alike.
  for (const VirtualBridge* bridge : bridges_) bridge->deliver();
  return true;
}

void SimLockstep::tell_tick(int64_t now, bool exact) {
  const int64_t tick = now / SimClock::kTickNs;
  if (tick == last_tick_ || (exact && now % SimClock::kTickNs != 0)) return;
  last_tick_ = tick;
  if (on_tick_) on_tick_();
}

SimLockstep::Settle SimLockstep::settle() {
  const auto since = Steady::now();
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return Settle::kStopped;
    if (!seen_program_) seen_program_ = started();
    const int64_t now = clock_.now_ns();
    const bool stretch = clock_.stretch();
    if (seen_program_ && quiet(now, !stretch)) {
      if (stretch) {
        // Time ran while the program was away; it stands still again from here.
        watch_readers();
        clock_.set_stretch(false, true);
        continue;
      }
      return Settle::kQuiet;
    }
    // Time runs by itself in a stretch: its ticks are told all the same (the log's lines).
    if (stretch) tell_tick(clock_.now_ns(), false);
    const auto limit = seen_program_ ? std::chrono::duration_cast<Steady::duration>(kGrace)
                                     : std::chrono::duration_cast<Steady::duration>(kStartGrace);
    if (!clock_.stretch() && Steady::now() - since > limit) {
      clock_.set_stretch(true, false);
    }
    std::this_thread::sleep_for(kLookAgain);
  }
}

bool SimLockstep::wake_due(int64_t now) {
  for (;;) {
    int best = -1;
    uint32_t best_role = 0;
    for (int k = 0; k < kSimClockThreads; ++k) {
      const SimClockThread& t = record_.threads[k];
      if (t.state.load(std::memory_order_acquire) != SIM_THREAD_WAITING) continue;
      if (t.deadline_ns.load(std::memory_order_acquire) > now) continue;
      const uint32_t role = t.role.load(std::memory_order_acquire);
      if (best < 0 || role < best_role) {
        best = k;
        best_role = role;
      }
    }
    if (best < 0) return true;
    SimClockThread& t = record_.threads[best];
    uint32_t waiting = SIM_THREAD_WAITING;
    // The thread may have left its wait by itself meanwhile (a waker); then it is running
    // already, and settling waits for it alike.
    t.state.compare_exchange_strong(waiting, SIM_THREAD_RUNNING, std::memory_order_acq_rel);
    clock_.notify();
    if (settle() == Settle::kStopped) return false;
    // Time may have run during a stretch: the due set is the one at the present time.
    now = clock_.now_ns();
  }
}

int64_t SimLockstep::next_time(int64_t now) const {
  int64_t next = (now / SimClock::kTickNs + 1) * SimClock::kTickNs;
  for (const SimClockThread& t : record_.threads) {
    if (t.state.load(std::memory_order_acquire) != SIM_THREAD_WAITING) continue;
    const int64_t deadline = t.deadline_ns.load(std::memory_order_acquire);
    if (deadline > now) next = std::min(next, deadline);
  }
  return next;
}

void SimLockstep::run() {
  int64_t step_until = -1;  // the end of a single step under way
  while (!stopping_.load(std::memory_order_acquire)) {
    if (settle() == Settle::kStopped) return;
    if (seen_program_ && !threads_left()) {
      // Every thread of the program has ended: it is on its way out, and the run ends at the
      // time it left, however long the system takes to tell.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    int64_t now = clock_.now_ns();
    if (!wake_due(now)) return;
    now = clock_.now_ns();
    tell_tick(now, true);
    if (clock_.forced_real()) {
      // A program apart holds a robot: time flows at real rate by itself meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (clock_.paused()) {
      if (step_until < 0 || now >= step_until) {
        step_until = -1;
        if (!clock_.take_step()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        step_until = (now / SimClock::kTickNs + 1) * SimClock::kTickNs;
      }
    } else {
      step_until = -1;
    }
    watch_readers();
    clock_.set_time_ns(next_time(now));
  }
}

}  // namespace vantle::sim

// Lockstep: simulated time moved by hand-offs between the simulator and the program.
#include "sim/program/sim_lockstep.hpp"

#include "sim/clock/sim_thread_look.hpp"

#include <algorithm>
#include <utility>

namespace vantle::sim {
namespace {

using Steady = std::chrono::steady_clock;

// Between looks at a program that is still busy. Short, since a tick's work is microseconds;
// a sleep rather than a spin, since the program needs the machine's few cores.
constexpr auto kLookAgain = std::chrono::microseconds(20);
// Between looks at the program's threads through the system, once the grace has passed.
constexpr auto kLookAtThreads = std::chrono::milliseconds(5);
// Looks in a row that find a thread asleep before it counts as away: about the grace again.
constexpr int kAsleepLooks = 10;

}  // namespace

SimLockstep::SimLockstep(SimClock& clock, std::vector<VirtualBridge*> bridges,
                         std::function<void()> on_tick)
    : clock_(clock),
      record_(clock.record()),
      bridges_(std::move(bridges)),
      on_tick_(std::move(on_tick)),
      looked_(kSimClockThreads) {}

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
  port_readers_.clear();
  for (int k = 0; k < kSimClockThreads; ++k) {
    const SimClockThread& t = record_.threads[k];
    const uint64_t transitions = t.transitions.load(std::memory_order_acquire);
    if (t.state.load(std::memory_order_acquire) != SIM_THREAD_WAITING) continue;
    // A thread asleep until a simulated time is woken at that time, never by bytes.
    if (t.deadline_ns.load(std::memory_order_acquire) != kSimNoDeadline) continue;
    if (t.role.load(std::memory_order_acquire) == SIM_ROLE_IO) {
      watched_.emplace_back(k, transitions);
    }
    const uint64_t port = t.port.load(std::memory_order_acquire);
    if (port == 0) continue;
    for (std::size_t b = 0; b < bridges_.size(); ++b) {
      if (bridges_[b]->port_device() == port) {
        port_readers_.push_back({k, transitions, b, bridges_[b]->bytes_sent()});
      }
    }
  }
  watch_sent_ = sent();
}

bool SimLockstep::port_reader_may_wake() const {
  for (const PortReader& r : port_readers_) {
    if (bridges_[r.bridge]->bytes_sent() == r.sent) continue;
    const SimClockThread& t = record_.threads[r.slot];
    if (t.transitions.load(std::memory_order_acquire) == r.transitions) return true;
  }
  return false;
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
  if (port_reader_may_wake()) return false;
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

bool SimLockstep::away(bool late) {
  if (late) return true;
  const auto now = Steady::now();
  if (now < next_look_) return false;
  next_look_ = now + kLookAtThreads;
  constexpr int64_t grace_ns = std::chrono::nanoseconds(kGrace).count();
  bool runnable = false;
  bool asleep_long = false;
  for (int k = 0; k < kSimClockThreads; ++k) {
    const SimClockThread& t = record_.threads[k];
    Looked& seen = looked_[static_cast<std::size_t>(k)];
    if (t.state.load(std::memory_order_acquire) != SIM_THREAD_RUNNING) {
      seen.valid = false;
      continue;
    }
    const int64_t thread = t.os_thread.load(std::memory_order_acquire);
    if (thread == 0) continue;  // reserved for a thread still starting
    const SimThreadLook look =
        sim_thread_look(t.os_process.load(std::memory_order_acquire), thread);
    if (look.gone) continue;
    if (!look.known) return true;  // judged by time alone
    const uint64_t transitions = t.transitions.load(std::memory_order_acquire);
    if (!seen.valid || seen.transitions != transitions) {
      seen = Looked{true, transitions, look.cpu_ns, 0};
    }
    // Busy outside the library: it has had the processor and kept it.
    if (look.cpu_ns - seen.cpu_ns > grace_ns) return true;
    seen.asleep_looks = look.asleep ? seen.asleep_looks + 1 : 0;
    if (!look.asleep) runnable = true;
    if (seen.asleep_looks >= kAsleepLooks) asleep_long = true;
  }
  // Asleep outside the library, and not for want of anything: no thread of the program and none
  // of this simulator (a bridge, the output relay) is ready to run and only waiting its turn.
  return asleep_long && !runnable && !sim_own_threads_running();
}

SimLockstep::Settle SimLockstep::settle() {
  const auto since = Steady::now();
  for (Looked& seen : looked_) seen.valid = false;
  next_look_ = since;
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
    if (!clock_.stretch()) {
      const auto waited = Steady::now() - since;
      if (!seen_program_ ? waited > kStartGrace : waited > kGrace && away(waited > kLate)) {
        clock_.set_stretch(true, false);
      }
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
    watch_readers();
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
    // The program's last thread may have left while the threads due were woken: time stands
    // from the moment it left.
    if (seen_program_ && !threads_left()) continue;
    watch_readers();
    clock_.set_time_ns(next_time(now));
  }
}

}  // namespace vantle::sim

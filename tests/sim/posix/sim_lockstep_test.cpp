// The lockstep scheduler against threads that play a program's library in-process: sleepers
// wake at exactly their simulated deadlines, in (role, slot) order at equal ones, lines a bridge
// sends are answered before time moves on, and a thread that stays away too long lets time run
// and marks the run unrepeatable.
#include "sim/program/sim_lockstep.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/posix/bridge_test_port.hpp"
#include "support/poll.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

constexpr int64_t kMs = 1'000'000;

// A thread's side of the record as the library keeps it: waiting with a deadline until the
// simulator turns it running.
class FakeSleeper {
 public:
  FakeSleeper(SimClockRecord& record, int slot, SimThreadRole role) : t_(record.threads[slot]) {
    t_.role.store(role);
    t_.os_process.store(::getpid());
    t_.os_thread.store(static_cast<int64_t>(::syscall(SYS_gettid)));
    t_.state.store(SIM_THREAD_RUNNING);
  }
  ~FakeSleeper() { t_.state.store(SIM_THREAD_FREE); }

  // false when `stop` came first.
  bool sleep_until(int64_t deadline, const std::atomic<bool>& stop) {
    t_.deadline_ns.store(deadline);
    t_.state.store(SIM_THREAD_WAITING);
    t_.transitions.fetch_add(1);
    while (t_.state.load() != SIM_THREAD_RUNNING) {
      if (stop.load()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    t_.transitions.fetch_add(1);
    return true;
  }

 private:
  SimClockThread& t_;
};

struct Wake {
  std::string who;
  int64_t at;
  bool operator==(const Wake&) const = default;
};

TEST(SimLockstepTest, WakesSleepersAtTheirDeadlinesInRoleOrder) {
  SimClock clock;
  clock.set_lockstep(true);
  std::vector<Wake> wakes;
  std::mutex mutex;
  std::atomic<bool> stop{false};
  auto sleeper = [&](const char* who, int slot, SimThreadRole role, int64_t period) {
    FakeSleeper s(clock.record(), slot, role);
    for (int64_t at = period; at <= 120 * kMs; at += period) {
      if (!s.sleep_until(at, stop)) return;
      std::lock_guard lock(mutex);
      wakes.push_back({who, clock.now_ns()});
    }
    s.sleep_until(kSimNoDeadline, stop);
  };
  // Started in the "wrong" order and slots: the order of waking must not depend on it.
  std::thread cycle(sleeper, "cycle", 0, SIM_ROLE_CYCLE, 20 * kMs);
  std::thread user(sleeper, "user", 5, SIM_ROLE_USER, 30 * kMs);
  // Both asleep before time moves, as a program's threads are once they have started.
  ASSERT_TRUE(poll_until([&] {
    return clock.record().threads[0].state.load() == SIM_THREAD_WAITING &&
           clock.record().threads[5].state.load() == SIM_THREAD_WAITING;
  }));
  SimLockstep lockstep(clock, {});
  lockstep.start();
  const bool done = poll_until([&] {
    std::lock_guard lock(mutex);
    return wakes.size() == 10;
  });
  lockstep.stop();
  stop = true;
  cycle.join();
  user.join();
  ASSERT_TRUE(done);
  const std::vector<Wake> expected = {
      {"cycle", 20 * kMs}, {"user", 30 * kMs},  {"cycle", 40 * kMs}, {"user", 60 * kMs},
      {"cycle", 60 * kMs}, {"cycle", 80 * kMs}, {"user", 90 * kMs},  {"cycle", 100 * kMs},
      {"user", 120 * kMs}, {"cycle", 120 * kMs}};
  EXPECT_EQ(wakes, expected);
  EXPECT_FALSE(clock.unrepeatable());
}

TEST(SimLockstepTest, TimeWaitsForTheAnswerToEachLine) {
  SimClock clock;
  clock.set_lockstep(true);
  BridgeOptions options;
  options.clock = &clock;
  VirtualBridge bridge(options);
  clock.on_change([&bridge] { bridge.nudge(); });
  ASSERT_EQ(bridge.start(), 1);
  SlavePort port(bridge.port_name());
  ASSERT_TRUE(port.is_open());
  std::atomic<bool> stop{false};
  std::vector<int64_t> answered_at;
  // The I/O thread: waits on its port with no deadline, answers each sensory line after a
  // real pause long enough that a scheduler not waiting for it would have moved on.
  std::thread io([&] {
    SimClockThread& t = clock.record().threads[1];
    // As the library does: every change of state is counted.
    auto set_state = [&t](SimThreadState state) {
      t.state.store(state);
      t.transitions.fetch_add(1);
    };
    t.role.store(SIM_ROLE_IO);
    t.deadline_ns.store(kSimNoDeadline);
    // Connected: a first motoring packet tells the bridge its lines are read as they come.
    const std::string answer = "10000000000000000000000000000000000000000\r";
    port.write(answer);
    clock.record().bytes_written.fetch_add(answer.size());
    // What came before, all at time 0, is not an answer's business: once the bridge has read
    // the packet, its turn at 0 is over.
    poll_until([&] { return bridge.bytes_read() == answer.size(); });
    while (port.read_line(milliseconds{0})) {
    }
    set_state(SIM_THREAD_WAITING);
    while (!stop.load() && answered_at.size() < 5) {
      if (port.waiting() <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      set_state(SIM_THREAD_RUNNING);
      // Every whole line read so far is handled before the thread waits again.
      for (auto line = port.read_line(); line; line = port.read_line(milliseconds{0})) {
        if (line->size() != 54) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        answered_at.push_back(clock.now_ns());
        port.write(answer);
        clock.record().bytes_written.fetch_add(answer.size());
      }
      set_state(SIM_THREAD_WAITING);
    }
    set_state(SIM_THREAD_FREE);
  });
  // Time stands at 0 until the scheduler starts; it starts once the thread waits.
  ASSERT_TRUE(
      poll_until([&] { return clock.record().threads[1].state.load() == SIM_THREAD_WAITING; }));
  const int64_t start = clock.now_ns();  // a tick: lockstep time stands on their grid
  SimLockstep lockstep(clock, {&bridge});
  lockstep.start();
  io.join();
  lockstep.stop();
  bridge.stop();
  ASSERT_EQ(answered_at.size(), 5u);
  // One line per tick, each answered at the time it was sent: the first at the start or the
  // tick after, as the bridge's turn at the start may come before or after the thread looked.
  EXPECT_LE(answered_at[0] - start, 20 * kMs);
  EXPECT_EQ(answered_at[0] % (20 * kMs), 0);
  for (std::size_t k = 0; k < answered_at.size(); ++k) {
    EXPECT_EQ(answered_at[k] - answered_at[0], static_cast<int64_t>(k) * 20 * kMs) << k;
  }
  EXPECT_FALSE(clock.unrepeatable());
}

// Away from the library: asleep in the system (its own sleep, getchar) or busy outside it.
class SimLockstepAwayTest : public ::testing::TestWithParam<bool> {};

TEST_P(SimLockstepAwayTest, AThreadAwayTooLongLetsTimeRunAndMarksTheRun) {
  const bool asleep = GetParam();
  SimClock clock;
  clock.set_lockstep(true);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> back_at{-1};
  std::thread away([&] {
    FakeSleeper s(clock.record(), 0, SIM_ROLE_USER);
    if (!s.sleep_until(20 * kMs, stop)) return;
    // Away for as long as it takes to be found so (time then runs by itself), however slowly
    // this machine runs.
    while (!clock.stretch() && !stop.load()) {
      if (asleep) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    back_at = clock.now_ns();
    s.sleep_until(kSimNoDeadline, stop);
  });
  SimLockstep lockstep(clock, {});
  lockstep.start();
  const bool back = poll_until([&] { return back_at.load() >= 0 && clock.unrepeatable(); });
  lockstep.stop();
  stop = true;
  away.join();
  ASSERT_TRUE(back);
  EXPECT_GT(back_at.load(), 20 * kMs) << "time ran while the thread was away";
}

INSTANTIATE_TEST_SUITE_P(AsleepOrBusy, SimLockstepAwayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Asleep" : "Busy");
                         });

}  // namespace
}  // namespace vantle::test

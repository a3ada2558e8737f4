// The library's clock and sleeps under a simulator's clock record, with the test playing the
// simulator: the time it reads, the sleeps that follow it, the slots that show who waits, and
// the rule that lets the world move under a thread that polls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/poll.hpp"
#include "support/sim_clock_kit.hpp"
#include "vantle/platform/clock.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;

int64_t library_ns() {
  return std::llround(_clock_monotonic() * 1.0e9);
}

// A thread that runs `body` and says when it has returned. Should a test fail with the thread
// still asleep, the record is closed so that it ends.
class Sleeper {
 public:
  template <typename Body>
  Sleeper(SimClockKit& kit, Body body)
      : kit_(kit), thread_([this, body] {
          body();
          done_.store(true);
        }) {}
  ~Sleeper() {
    if (!thread_.joinable()) return;
    if (!done()) kit_.close_record();
    thread_.join();
  }
  bool done() const { return done_.load(); }
  bool finishes() {
    return poll_until([&] { return done(); }, 10s);
  }
  void join() { thread_.join(); }

 private:
  SimClockKit& kit_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(SimClock, TimeFollowsTheRecordInEveryMode) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  struct Case {
    const char* what;
    uint32_t mode;
    uint32_t paused;
    uint32_t rate_milli;
  };
  const Case cases[] = {
      {"lockstep stands still", SIM_CLOCK_LOCKSTEP, 0, 1000},
      {"paused stands still", SIM_CLOCK_RATED, 1, 4000},
      {"a tenth of real time", SIM_CLOCK_RATED, 0, 100},
      {"real time", SIM_CLOCK_RATED, 0, 1000},
      {"twenty times real time", SIM_CLOCK_RATED, 0, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t base_sim = 7 * kSecond + 3;
    // A base a second in the past: a rated clock has run on since.
    const int64_t base_real = SimClockKit::steady_ns() - kSecond;
    kit.publish(c.mode, c.paused, c.rate_milli, base_sim, base_real);
    const int64_t before = SimClockKit::steady_ns();
    const int64_t now = library_ns();
    const int64_t after = SimClockKit::steady_ns();
    if (c.mode == SIM_CLOCK_LOCKSTEP || c.paused != 0) {
      EXPECT_NEAR(now, base_sim, 1);
    } else {
      // Within what the formula gives at the real instants just before and after the read (a
      // microsecond of slack for the conversion to seconds).
      EXPECT_GE(now, base_sim + (before - base_real) * c.rate_milli / 1000 - 1000);
      EXPECT_LE(now, base_sim + (after - base_real) * c.rate_milli / 1000 + 1000);
    }
  }
}

TEST(SimClock, LockstepSleepWaitsForTheSimulatorToWakeItAtItsDeadline) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  kit.lockstep_at(2 * kSecond);
  std::atomic<bool> slept{false};
  std::atomic<bool> leave{false};
  Sleeper sleeper(kit, [&] {
    _clock_sleep_ms(500);
    slept.store(true);
    while (!leave.load()) std::this_thread::yield();
  });
  int32_t slot = -1;
  ASSERT_TRUE(poll_until([&] { return (slot = kit.find_slot(SIM_THREAD_WAITING)) >= 0; }, 10s));
  const SimClockThread& thread = kit.record().threads[slot];
  EXPECT_EQ(thread.role.load(), SIM_ROLE_USER);
  EXPECT_EQ(thread.deadline_ns.load(), 2 * kSecond + 500 * kMs);
  // Time short of the deadline, and time at it without the scheduler's turn, keep it asleep.
  kit.step_and_wake(2 * kSecond + 499 * kMs, slot);
  EXPECT_TRUE(kit.await_state(slot, SIM_THREAD_WAITING));
  kit.step_and_wake(2 * kSecond + 500 * kMs, -1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(slept.load());
  EXPECT_EQ(thread.state.load(), SIM_THREAD_WAITING);
  // Its turn.
  kit.step_and_wake(2 * kSecond + 500 * kMs, slot);
  EXPECT_TRUE(poll_until([&] { return slept.load(); }, 10s));
  EXPECT_EQ(thread.state.load(), SIM_THREAD_RUNNING);
  leave.store(true);
  sleeper.join();
  // The thread's end frees its slot.
  EXPECT_EQ(thread.state.load(), SIM_THREAD_FREE);
}

TEST(SimClock, RatedSleepEndsWhenSimulatedTimeReachesItsDeadline) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  // Twenty times real time: a simulated second is 50 real ms.
  kit.rated(20000, 0);
  int64_t woke_at = 0;
  Sleeper sleeper(kit, [&] {
    _clock_sleep_seconds(1.0, nullptr);
    woke_at = library_ns();
  });
  ASSERT_TRUE(sleeper.finishes());
  sleeper.join();
  EXPECT_GE(woke_at, kSecond);
  // A paused clock holds a sleep until it runs again, however long that takes in real time.
  kit.paused_at(3 * kSecond);
  Sleeper held(kit, [] { _clock_sleep_ms(10); });
  ASSERT_TRUE(poll_until([&] { return kit.find_slot(SIM_THREAD_WAITING) >= 0; }, 10s));
  std::this_thread::sleep_for(150ms);  // past one safety limit
  EXPECT_FALSE(held.done());
  kit.rated(1000, 3 * kSecond);
  EXPECT_TRUE(held.finishes());
}

TEST(SimClock, WakerEndsASleepOnSimulatedTime) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  PlatformWaker* waker = _platform_waker_create();
  ASSERT_NE(waker, nullptr);
  std::atomic<bool> slept{false};
  std::atomic<bool> leave{false};
  Sleeper sleeper(kit, [&] {
    _clock_sleep_seconds(100.0, waker);
    slept.store(true);
    while (!leave.load()) std::this_thread::yield();
  });
  int32_t slot = -1;
  ASSERT_TRUE(poll_until([&] { return (slot = kit.find_slot(SIM_THREAD_WAITING)) >= 0; }, 10s));
  const uint32_t wake_before = kit.record().wake.load();
  _platform_waker_wake(waker);
  // Handed back running by the waking thread itself, so that the simulator never sees both
  // waiting in between; and told through the record's wake, which is what this sleep watches.
  EXPECT_EQ(kit.record().threads[slot].state.load(), SIM_THREAD_RUNNING);
  EXPECT_GT(kit.record().wake.load(), wake_before);
  EXPECT_TRUE(poll_until([&] { return slept.load(); }, 10s));
  EXPECT_EQ(kit.record().threads[slot].state.load(), SIM_THREAD_RUNNING);
  EXPECT_EQ(library_ns(), 0);
  leave.store(true);
  sleeper.join();
  _platform_waker_dispose(waker);
}

TEST(SimClock, RealLimitEndsASleepThatSimulatedTimeDoesNotEnd) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  kit.paused_at(kSecond);
  Sleeper sleeper(kit, [] { _clock_sleep_seconds_within(5.0, 0.02, nullptr); });
  EXPECT_TRUE(sleeper.finishes());
  EXPECT_EQ(library_ns(), kSecond);
}

TEST(SimClock, ASimulatorThatLetsGoOrDiesLeavesRealTimeGoingOnFromWhereItStood) {
  struct Case {
    const char* what;
    void (*end)(SimClockKit&);
  };
  const Case cases[] = {
    {"closed", [](SimClockKit& kit) { kit.close_record(); }},
#if !defined(_WIN32)
    // Told by the simulator's lock on the record file.
    {"gone without a word", [](SimClockKit& kit) { kit.die(); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimClockKit kit;
    ASSERT_TRUE(kit.attach());
    kit.lockstep_at(40 * kSecond);
    // Lockstep time never reaches this sleep's end unless the simulator moves it.
    Sleeper sleeper(kit, [] { _clock_sleep_ms(30); });
    ASSERT_TRUE(poll_until([&] { return kit.find_slot(SIM_THREAD_WAITING) >= 0; }, 10s));
    c.end(kit);
    ASSERT_TRUE(sleeper.finishes());
    const int64_t now = library_ns();
    EXPECT_GE(now, 40 * kSecond + 30 * kMs);
    // Real time from there: nowhere near the system's own monotonic reading.
    EXPECT_LT(now, 40 * kSecond + 60 * kSecond);
    const int64_t later = library_ns();
    EXPECT_GE(later, now);
  }
}

TEST(SimClock, SlotsShowTheRoleAndWhatEachThreadWaitsFor) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  struct Case {
    const char* what;
    ThreadRole role;
  };
  const Case cases[] = {{"cycle", THREAD_ROLE_CYCLE}, {"input", THREAD_ROLE_IO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit.lockstep_at(0);
    std::atomic<bool> go_on{false};
    Sleeper thread(kit, [&] {
      _clock_set_thread_role(c.role);
      while (!go_on.load()) std::this_thread::yield();
      _clock_sleep_ms(20);
    });
    int32_t slot = -1;
    ASSERT_TRUE(
        poll_until([&] { return (slot = kit.find_slot(SIM_THREAD_RUNNING, c.role)) >= 0; }, 10s));
    go_on.store(true);
    ASSERT_TRUE(kit.await_state(slot, SIM_THREAD_WAITING));
    EXPECT_EQ(kit.record().threads[slot].deadline_ns.load(), 20 * kMs);
    kit.step_and_wake(20 * kMs, slot);
    ASSERT_TRUE(thread.finishes());
    thread.join();
    EXPECT_EQ(kit.record().threads[slot].state.load(), SIM_THREAD_FREE);
    EXPECT_EQ(kit.record().threads[slot].role.load(), SIM_ROLE_USER);
  }
}

TEST(SimClock, AThreadAboutToStartIsRunningBeforeItRunsAndKeepsThatSlot) {
  // Time must not move while a thread the library starts is not yet running: the simulator
  // would take it for one that waits.
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  kit.lockstep_at(0);
  const int32_t reservation = _clock_thread_reserve(THREAD_ROLE_CYCLE);
  ASSERT_GE(reservation, 0);
  EXPECT_EQ(kit.record().threads[reservation].state.load(), SIM_THREAD_RUNNING);
  EXPECT_EQ(kit.record().threads[reservation].role.load(), SIM_ROLE_CYCLE);
  Sleeper thread(kit, [&] {
    _clock_thread_begin(reservation, THREAD_ROLE_CYCLE);
    _clock_sleep_ms(20);
  });
  ASSERT_TRUE(kit.await_state(reservation, SIM_THREAD_WAITING));
  EXPECT_EQ(kit.find_slot(SIM_THREAD_WAITING), reservation) << "no second slot was claimed";
  kit.step_and_wake(20 * kMs, reservation);
  ASSERT_TRUE(thread.finishes());
  thread.join();
  EXPECT_EQ(kit.record().threads[reservation].state.load(), SIM_THREAD_FREE);

  // A thread that never started gives its place back.
  const int32_t unused = _clock_thread_reserve(THREAD_ROLE_IO);
  ASSERT_GE(unused, 0);
  _clock_thread_cancel(unused);
  EXPECT_EQ(kit.record().threads[unused].state.load(), SIM_THREAD_FREE);
}

TEST(SimClock, PortWaitShowsTheThreadWaitingForNothingInTime) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  SimClock* clock = _sim_clock_current.load();
  ASSERT_NE(clock, nullptr);
  std::atomic<bool> release{false};
  Sleeper thread(kit, [&] {
    _clock_set_thread_role(THREAD_ROLE_IO);
    _sim_clock_port_wait_begin(clock, nullptr);
    while (!release.load()) std::this_thread::yield();
    _sim_clock_port_wait_end(clock, nullptr);
    while (release.load()) std::this_thread::yield();
  });
  int32_t slot = -1;
  ASSERT_TRUE(poll_until(
      [&] { return (slot = kit.find_slot(SIM_THREAD_WAITING, SIM_ROLE_IO)) >= 0; }, 10s));
  EXPECT_EQ(kit.record().threads[slot].deadline_ns.load(), kSimNoDeadline);
  const uint64_t transitions = kit.record().threads[slot].transitions.load();
  release.store(true);
  EXPECT_TRUE(kit.await_state(slot, SIM_THREAD_RUNNING));
  EXPECT_GT(kit.record().threads[slot].transitions.load(), transitions);
  release.store(false);
}

TEST(SimClock, APollingUserThreadWaitsForTheNextTickOnlyInLockstep) {
  SimClockKit kit;
  ASSERT_TRUE(kit.attach());
  kit.lockstep_at(30 * kMs);
  std::atomic<uint32_t> calls{0};
  auto poll_calls = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      _clock_note_call();
      calls.fetch_add(1);
    }
  };
  // One call short of the rule never waits.
  {
    Sleeper user(kit, [&] { poll_calls(kSimPollingCalls - 1); });
    ASSERT_TRUE(user.finishes());
  }
  // The next one waits for the next tick from simulated 0, and again after as many more.
  calls.store(0);
  Sleeper user(kit, [&] { poll_calls(2 * kSimPollingCalls); });
  int32_t slot = -1;
  ASSERT_TRUE(poll_until([&] { return (slot = kit.find_slot(SIM_THREAD_WAITING)) >= 0; }, 10s));
  EXPECT_EQ(calls.load(), kSimPollingCalls - 1);
  EXPECT_EQ(kit.record().threads[slot].deadline_ns.load(), 40 * kMs);
  kit.step_and_wake(40 * kMs, slot);
  ASSERT_TRUE(
      poll_until([&] { return kit.record().threads[slot].deadline_ns.load() == 60 * kMs; }, 10s));
  EXPECT_EQ(calls.load(), 2 * kSimPollingCalls - 1);
  kit.step_and_wake(60 * kMs, slot);
  ASSERT_TRUE(user.finishes());
  user.join();

  // Neither the cycle thread nor any thread in a rated run waits for it.
  struct Case {
    const char* what;
    ThreadRole role;
    bool lockstep;
  };
  const Case cases[] = {{"cycle thread in lockstep", THREAD_ROLE_CYCLE, true},
                        {"I/O thread in lockstep", THREAD_ROLE_IO, true},
                        {"user thread at a rate", THREAD_ROLE_USER, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lockstep) {
      kit.lockstep_at(30 * kMs);
    } else {
      kit.paused_at(30 * kMs);
    }
    Sleeper other(kit, [&] {
      _clock_set_thread_role(c.role);
      poll_calls(5 * kSimPollingCalls);
    });
    EXPECT_TRUE(other.finishes());
  }
}

}  // namespace
}  // namespace vantle::test

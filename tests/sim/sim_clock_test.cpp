// The simulator's timekeeper: the time it publishes in the record at each rate, paused and in
// lockstep, single steps, and the real waits it gives for a simulated deadline.
#include "sim/clock/sim_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Puts a simulated clock through its rates, pauses, lockstep, forced real rate and stretches, and
// compares what its methods return with what it publishes in its record. program_time() works the
// time out from the record alone, so the tests can hold it against now_ns(). The tests share no
// state: each builds its own SimClock. Where real time passes, the checks are bounds, because a
// sleep may last longer than asked.
constexpr int64_t kMs = 1'000'000;

// Simulated ns from the record alone, as a program reads it.
int64_t program_time(const SimClockRecord& r) {
  // The fields are loaded one by one without consulting seq, so nothing may change the clock
  // during this call.
  const int64_t base = r.base_sim_ns.load();
  // In lockstep or while paused the base is the whole answer, and no real time is added.
  if (r.mode.load() == SIM_CLOCK_LOCKSTEP || r.paused.load() != 0) return base;
  // The record's real base must count from steady_clock's own epoch, or this difference means
  // nothing.
  const int64_t real = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count() -
                       r.base_real_ns.load();
  // The rate is in thousandths: 1 ms of real time at rate 4000 adds 1,000,000 * 4000 / 1000 =
  // 4,000,000 ns. Multiplying first keeps rates that are not whole, such as 1500.
  return base + real * r.rate_milli.load() / 1000;
}

// Rates outside 100 to 20000 are pulled to the nearer limit, and the limits themselves pass
// unchanged.
TEST(SimClockTest, PublishesTheRateAndClampsIt) {
  const struct {
    uint32_t asked;
    uint32_t kept;
  } cases[] = {{1000, 1000}, {4000, 4000}, {50, 100}, {100, 100}, {20000, 20000}, {90000, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    SimClock clock;
    clock.set_rate_milli(c.asked);
    EXPECT_EQ(clock.rate_milli(), c.kept);
    EXPECT_EQ(clock.record().rate_milli.load(), c.kept);
    // seq must be back at an even value once the setter has returned.
    EXPECT_EQ(clock.record().seq.load() % 2, 0u);
  }
}

TEST(SimClockTest, StandsStillWhilePausedOrInLockstepAndStepsATick) {
  SimClock clock;
  clock.set_paused(true);
  // Read after the pause, so that the value can be compared exactly later.
  const int64_t at = clock.now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(clock.now_ns(), at);
  EXPECT_EQ(program_time(clock.record()), at);
  clock.step();
  EXPECT_EQ(clock.now_ns(), at + SimClock::kTickNs);
  EXPECT_FALSE(clock.take_step()) << "a rated clock steps by itself";

  SimClock lockstep;
  lockstep.set_lockstep(true);
  lockstep.set_time_ns(40 * kMs);
  EXPECT_EQ(lockstep.now_ns(), 40 * kMs);
  // An earlier time is ignored without an error, and the clock stays at 40 ms.
  lockstep.set_time_ns(20 * kMs);
  EXPECT_EQ(lockstep.now_ns(), 40 * kMs) << "time never goes back";
  lockstep.step();
  EXPECT_EQ(lockstep.now_ns(), 40 * kMs) << "not paused: no step";
  lockstep.set_paused(true);
  lockstep.step();
  EXPECT_EQ(lockstep.now_ns(), 40 * kMs) << "the scheduler takes a lockstep step";
  // The step asked for above stayed pending. The first take_step() uses it up, so the second finds
  // none.
  EXPECT_TRUE(lockstep.take_step());
  EXPECT_FALSE(lockstep.take_step());
}

TEST(SimClockTest, RunsAtItsRateAndTheProgramReadsTheSame) {
  SimClock clock;
  clock.set_rate_milli(20000);
  const int64_t before = clock.now_ns();
  const auto real_before = std::chrono::steady_clock::now();
  // sleep_for() lasts at least 10 ms, so at 20 times real speed at least 200 ms must pass on the
  // clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int64_t after = clock.now_ns();
  const auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - real_before)
                        .count();
  // At least the rate times the real time slept; never more than the rate times all that passed.
  EXPECT_GE(after - before, 20 * 10 * kMs);
  EXPECT_LE(after - before, 20 * real);
  EXPECT_GE(program_time(clock.record()), after);
}

TEST(SimClockTest, RealWaitFollowsTheRateAndStaysBounded) {
  SimClock clock;
  clock.set_paused(true);
  const auto now = clock.now();
  // A deadline already reached needs no wait, even on a paused clock.
  EXPECT_EQ(clock.real_wait(now), std::chrono::nanoseconds::zero());
  EXPECT_EQ(clock.real_wait(now + std::chrono::milliseconds(10)),
            std::chrono::nanoseconds(SimClock::kIdleWait))
      << "a paused clock moves only when told, and says so";
  clock.set_rate_milli(4000);
  clock.set_paused(false);
  // 40 ms at four times real speed is 10 ms of real wait. The clock runs on between now() and
  // real_wait(), so the result may be a little shorter.
  const auto wait = clock.real_wait(clock.now() + std::chrono::milliseconds(40));
  EXPECT_LE(wait, std::chrono::milliseconds(10));
  EXPECT_GT(wait, std::chrono::milliseconds(8));
  // 100 s at this rate would be 25 s of real time, which is cut to kIdleWait.
  EXPECT_EQ(clock.real_wait(clock.now() + std::chrono::seconds(100)),
            std::chrono::nanoseconds(SimClock::kIdleWait));
}

TEST(SimClockTest, RealRateWinsOverPauseAndSpeedWhileForced) {
  SimClock clock;
  clock.set_rate_milli(8000);
  clock.set_paused(true);
  clock.set_forced_real(true);
  EXPECT_EQ(clock.record().rate_milli.load(), 1000u);
  EXPECT_EQ(clock.record().paused.load(), 0u);
  // The rate and pause asked for earlier were kept underneath, and they are published again once
  // forcing ends.
  clock.set_forced_real(false);
  EXPECT_EQ(clock.record().rate_milli.load(), 8000u);
  EXPECT_EQ(clock.record().paused.load(), 1u);
}

TEST(SimClockTest, AStretchEndedMarksTheRunUnrepeatable) {
  SimClock clock;
  clock.set_lockstep(true);
  // An open stretch makes a lockstep clock publish the rated mode, but does not yet mark the run.
  clock.set_stretch(true, true);
  EXPECT_EQ(clock.record().mode.load(), SIM_CLOCK_RATED);
  EXPECT_FALSE(clock.unrepeatable());
  clock.set_stretch(false, true);
  EXPECT_EQ(clock.record().mode.load(), SIM_CLOCK_LOCKSTEP);
  EXPECT_TRUE(clock.unrepeatable());

  SimClock ended;
  ended.set_lockstep(true);
  ended.set_stretch(true, true);
  // The second argument decides at the close: true marks the run unrepeatable, false leaves it
  // unmarked.
  ended.set_stretch(false, false);
  EXPECT_FALSE(ended.unrepeatable()) << "a stretch the run's end cut short says nothing";
}

}  // namespace
}  // namespace vantle::test

// The cycle thread and wait() sleep to their deadlines, on a clock the test advances itself, with
// and without a model of a coarse system timer (every sleep ends on the first tick at or after
// its due time, as on a system whose timer resolution was not raised). Shows which waits keep
// their schedule on such a timer and which drift.
#include <gtest/gtest.h>

#include <vector>

#include "vantle/platform/clock.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

constexpr double kStart = 1000.0;  // a multiple of every tick below
constexpr double kDefaultTick = 0.015625;
constexpr double kRaisedTick = 0.001;

// Virtual time: only sleeps move it. Everything runs on the test's own thread.
double virtual_now = kStart;
std::vector<double> sleeps;

double virtual_clock() {
  return virtual_now;
}
void virtual_sleep(double seconds) {
  sleeps.push_back(seconds);
  virtual_now += seconds;
}

class DeadlineSleep : public ::testing::Test {
 protected:
  void SetUp() override {
    virtual_now = kStart;
    sleeps.clear();
    _clock_set_monotonic_source(&virtual_clock);
    _clock_set_sleep_source(&virtual_sleep);
  }
  void TearDown() override {
    _clock_set_sleep_tick(0.0);
    _clock_set_sleep_source(nullptr);
    _clock_set_monotonic_source(nullptr);
  }
};

// Cycle starts, recorded by the executable, which stops the thread after kCycles.
constexpr int kCycles = 60;
struct CycleLog {
  Runner* runner = nullptr;
  std::vector<double> starts;
  static void record(void* arg) {
    auto* log = static_cast<CycleLog*>(arg);
    log->starts.push_back(virtual_now);
    if (static_cast<int>(log->starts.size()) == kCycles) log->runner->running.store(0);
  }
};

class CycleSchedule : public DeadlineSleep, public ::testing::WithParamInterface<double> {};

// On any tick, cycle k starts no earlier than kStart + 0.02 k and at most one tick after it, so
// lateness never builds up; on schedule the thread wakes once per cycle, not once per poll.
TEST_P(CycleSchedule, CyclesStartOnTheirDeadlinesWithinOneTick) {
  const double tick = GetParam();
  _clock_set_sleep_tick(tick);
  Runner runner;
  CycleLog log;
  log.runner = &runner;
  RunnerExecutable call{&CycleLog::record, &log};
  runner.executable.store(&call);
  runner.running.store(1);
  _runner_thread_proc(&runner);

  ASSERT_EQ(static_cast<int>(log.starts.size()), kCycles);
  const double allowed_late = tick > 0.0 ? tick : 1e-9;
  for (int k = 0; k < kCycles; ++k) {
    SCOPED_TRACE(k);
    const double due = kStart + CYCLE_PERIOD * k;
    EXPECT_GE(log.starts[k], due - 1e-9);
    EXPECT_LE(log.starts[k], due + allowed_late + 1e-9);
  }
  EXPECT_EQ(static_cast<int>(sleeps.size()), kCycles);
  for (double slept : sleeps) EXPECT_LE(slept, CYCLE_PERIOD + tick + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Ticks, CycleSchedule, ::testing::Values(0.0, kRaisedTick, kDefaultTick),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param == 0.0           ? std::string("Exact")
                                  : info.param == kRaisedTick ? std::string("RaisedResolution")
                                                              : std::string("DefaultTick");
                         });

// A stall owes cycles: they run one per 5 ms poll and the schedule then goes on unchanged.
TEST_F(DeadlineSleep, OwedCyclesRunOnePerPollAndTheScheduleResumes) {
  Runner runner;
  struct Stall {
    Runner* runner;
    std::vector<double> starts;
  } stall{&runner, {}};
  RunnerExecutable call{[](void* arg) {
                          auto* s = static_cast<Stall*>(arg);
                          s->starts.push_back(virtual_now);
                          // the second cycle takes 70 ms
                          if (s->starts.size() == 2) virtual_now += 0.070;
                          if (s->starts.size() == 9) s->runner->running.store(0);
                        },
                        &stall};
  runner.executable.store(&call);
  runner.running.store(1);
  _runner_thread_proc(&runner);
  // Due at 0, 20, 40 ... ms; the cycle at 20 ends at 90, owing 40, 60, 80 and 100, which run
  // a poll apart; 120 is on time again.
  const std::vector<double> expected_ms = {0, 20, 95, 100, 105, 110, 120, 140, 160};
  ASSERT_EQ(stall.starts.size(), expected_ms.size());
  for (size_t i = 0; i < expected_ms.size(); ++i) {
    EXPECT_NEAR((stall.starts[i] - kStart) * 1000.0, expected_ms[i], 1e-6) << "cycle " << i;
  }
}

TEST_F(DeadlineSleep, WaitSleepsToItsDeadlineInOneWait) {
  struct Case {
    int32_t ms;
    double tick;
    double expected_end;  // seconds after kStart
  };
  const Case cases[] = {
      {500, 0.0, 0.500},
      {500, kRaisedTick, 0.500},
      {500, kDefaultTick, 0.500},     // a deadline on a tick
      {510, kDefaultTick, 0.515625},  // the first tick at or after the deadline
      {7, kDefaultTick, kDefaultTick},
      {1, 0.0, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ms << " ms, tick " << c.tick);
    virtual_now = kStart;
    sleeps.clear();
    _clock_set_sleep_tick(c.tick);
    wait(c.ms);
    EXPECT_NEAR(virtual_now - kStart, c.expected_end, 1e-9);
    EXPECT_EQ(sleeps.size(), 1u);
  }
}

// A melody or a siren sweep paces itself with successive relative waits. Each ends up to a tick
// late and the next one starts from there, so on the default tick the lateness adds up: 21 steps
// of 20 ms take 656 ms instead of 420. With the resolution raised they keep time. (The cycle
// schedule above does not drift on either: its deadlines are absolute.)
TEST_F(DeadlineSleep, SuccessiveWaitsDriftOnACoarseTick) {
  struct Case {
    const char* name;
    double tick;
    double expected_total;
  };
  const Case cases[] = {
      {"exact", 0.0, 0.420},
      {"raised resolution", kRaisedTick, 0.420},
      {"default tick", kDefaultTick, 21 * 2 * kDefaultTick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    virtual_now = kStart;
    _clock_set_sleep_tick(c.tick);
    for (int step = 0; step < 21; ++step) wait(20);
    EXPECT_NEAR(virtual_now - kStart, c.expected_total, 1e-6);
  }
}

}  // namespace
}  // namespace vantle::test

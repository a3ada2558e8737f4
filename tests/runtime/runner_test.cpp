// The runner's cycle, robot array, readiness counters and shutdown, driven with fake robots.
#include "vantle/runtime/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "support/fake_robot.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

class RunnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dispose_all();
    _clock_set_monotonic_source(nullptr);
  }

  // Callbacks that note themselves in the journal, their argument being the journal.
  static void journal_executable(void* arg) {
    static_cast<Journal*>(arg)->record(0, EVENT_EXECUTABLE);
  }
  static int32_t journal_evaluator(void* arg) {
    static_cast<Journal*>(arg)->record(0, EVENT_EVALUATOR);
    return 0;
  }

  // Robots a (id 1) and b (id 2, enabled or not) joined, the journaling evaluator and executable
  // set, and the runner started.
  void start_journaled_pair(bool b_enabled) {
    fake_robot_init(&a, 1, &journal);
    fake_robot_init(&b, 2, &journal);
    if (!b_enabled) b.enabled.store(0);
    fake_robot_join(&a);
    fake_robot_join(&b);
    Runner* runner = _runner_get();
    // Installed as wait_until would, without waiting: the runner's hold only.
    runner->evaluator.store(new RunnerEvaluator{&journal_evaluator, &journal});
    set_executable(&journal_executable, &journal);
    _runner_start();
  }

  int32_t journal_count(Event event) {
    int32_t n = 0;
    for (int32_t e : journal.snapshot()) n += (e % 16 == event) ? 1 : 0;
    return n;
  }

  // Robots outlive the test body: TearDown's dispose_all still calls their hooks.
  Journal journal;
  FakeRobot a, b;
  FakeRobot robots[6];
};

TEST_F(RunnerTest, CycleRunsHooksAndCallbacksInFixedOrder) {
  start_journaled_pair(true);
  ASSERT_TRUE(poll_until([&] { return b.count(EVENT_MOTORING_LATCH) >= 4; }));
  dispose_all();
  const std::vector<int32_t> cycle = {
      entry(1, EVENT_SENSORY),          entry(2, EVENT_SENSORY),
      entry(0, EVENT_EVALUATOR),        entry(0, EVENT_EXECUTABLE),
      entry(1, EVENT_REQUEST_MOTORING), entry(2, EVENT_REQUEST_MOTORING),
      entry(1, EVENT_MOTORING_LATCH),   entry(2, EVENT_MOTORING_LATCH)};
  // Whole cycles, then possibly the start of one more; the shutdown disables the robots before
  // it waits for that cycle to end, so until their reset only the callbacks may still run.
  const std::vector<int32_t> all = journal.snapshot();
  size_t i = 0;
  for (; i < all.size() && all[i] % 16 != EVENT_RESET; ++i) {
    if (all[i] != cycle[i % cycle.size()]) break;
  }
  EXPECT_GE(i, 4 * cycle.size());
  for (; i < all.size() && all[i] % 16 != EVENT_RESET; ++i) {
    EXPECT_EQ(all[i] / 16, 0) << "a disabled robot's hook ran, at journal entry " << i;
  }
}

TEST_F(RunnerTest, DisabledRobotIsSkippedWhileCallbacksStillRun) {
  start_journaled_pair(false);
  ASSERT_TRUE(poll_until([&] { return journal_count(EVENT_EXECUTABLE) >= 3; }));
  EXPECT_GE(journal_count(EVENT_EVALUATOR), 3);
  EXPECT_GE(a.count(EVENT_SENSORY), 3);
  for (Event e : {EVENT_SENSORY, EVENT_REQUEST_MOTORING, EVENT_MOTORING_LATCH}) {
    EXPECT_EQ(b.count(e), 0) << "event " << e;
  }
}

// An evaluator that answers 0 on its first two calls and then the test's result.
struct LateEvaluator {
  int32_t result;
  std::atomic<int32_t> calls{0};
  static int32_t evaluate(void* arg) {
    auto* self = static_cast<LateEvaluator*>(arg);
    return self->calls.fetch_add(1) + 1 >= 3 ? self->result : 0;
  }
};

// Exactly 1 ends the wait and uninstalls the evaluator; any other non-zero result ends the wait
// and leaves it installed, called on every later cycle.
TEST_F(RunnerTest, NonZeroResultEndsTheWaitAndOnlyOneUninstalls) {
  fake_robot_init(&a, 1);
  fake_robot_join(&a);
  _runner_start();
  const struct {
    int32_t result;
    bool stays;
  } cases[] = {{1, false}, {2, true}, {-1, true}, {7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    LateEvaluator evaluator{c.result};
    wait_until(&LateEvaluator::evaluate, &evaluator);
    Runner* runner = _runner_get();
    EXPECT_EQ(runner->evaluator_result.load(), c.result);
    const int32_t calls = evaluator.calls.load();
    EXPECT_GE(calls, 3);
    // Let a few more cycles run.
    const int32_t cycles = a.count(EVENT_SENSORY);
    ASSERT_TRUE(poll_until([&] { return a.count(EVENT_SENSORY) >= cycles + 3; }));
    if (c.stays) {
      EXPECT_GE(evaluator.calls.load(), calls + 2) << "no longer called after its wait ended";
    } else {
      EXPECT_EQ(evaluator.calls.load(), 3);
    }
    // The next wait replaces it: once that wait is over, it is never called again.
    LateEvaluator next{1};
    wait_until(&LateEvaluator::evaluate, &next);
    const int32_t final_calls = evaluator.calls.load();
    const int32_t later = a.count(EVENT_SENSORY);
    ASSERT_TRUE(poll_until([&] { return a.count(EVENT_SENSORY) >= later + 3; }));
    EXPECT_EQ(evaluator.calls.load(), final_calls);
  }
}

// Counts its calls in a counter that outlives the runner; always answers 2.
std::atomic<int32_t> kept_calls{0};
int32_t kept_evaluator(void*) {
  kept_calls.fetch_add(1);
  return 2;
}

TEST_F(RunnerTest, DisposeAllForgetsAnEvaluatorThatStayedInstalled) {
  fake_robot_init(&a, 1);
  fake_robot_join(&a);
  _runner_start();
  wait_until(&kept_evaluator, nullptr);
  ASSERT_TRUE(poll_until([] { return kept_calls.load() >= 3; }));
  dispose_all();
  // A fresh runner with a robot cycling: the old evaluator is not called there.
  const int32_t calls = kept_calls.load();
  fake_robot_init(&b, 2);
  fake_robot_join(&b);
  _runner_start();
  ASSERT_TRUE(poll_until([&] { return b.count(EVENT_SENSORY) >= 4; }));
  EXPECT_EQ(kept_calls.load(), calls);
  EXPECT_EQ(_runner_get()->evaluator.load(), nullptr);
}

TEST_F(RunnerTest, ArrayGrowsByDoublingAndRemovalOnlyEmptiesSlots) {
  const int32_t capacity_after_add[] = {1, 2, 4, 4, 8};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    fake_robot_init(&robots[i], i);
    ASSERT_EQ(_runner_add_robot(&robots[i]), 1);
    Runner* runner = _runner_get();
    EXPECT_EQ(runner->robot_count.load(), i + 1);
    EXPECT_EQ(runner->robot_capacity.load(), capacity_after_add[i]);
    for (int32_t k = 0; k <= i; ++k) EXPECT_EQ(runner->robots.load()[k].load(), &robots[k]);
  }
  Runner* runner = _runner_get();
  EXPECT_EQ(_runner_remove_robot(&robots[0]), 1);
  EXPECT_EQ(_runner_remove_robot(&robots[0]), 0);
  EXPECT_EQ(_runner_remove_robot(nullptr), 0);
  EXPECT_EQ(_runner_add_robot(nullptr), 0);
  EXPECT_EQ(runner->robot_count.load(), 5);

  fake_robot_init(&robots[5], 5);
  ASSERT_EQ(_runner_add_robot(&robots[5]), 1);
  EXPECT_EQ(runner->robots.load()[0].load(), nullptr);
  EXPECT_EQ(runner->robots.load()[5].load(), &robots[5]);
  EXPECT_EQ(runner->robot_count.load(), 6);

  // A robot added twice is in two slots, and removal empties both.
  ASSERT_EQ(_runner_add_robot(&robots[1]), 1);
  EXPECT_EQ(_runner_remove_robot(&robots[1]), 2);
}

TEST_F(RunnerTest, StartStartsOneThreadOnce) {
  EXPECT_EQ(_runner_start(), 0);  // no runner yet: nothing to start, nothing created
  EXPECT_EQ(_runner_get(), nullptr);
  _runner_create();
  EXPECT_EQ(_runner_create(), 0);
  Runner* runner = _runner_get();
  EXPECT_EQ(_runner_start(), 1);
  const std::thread::id first = runner->thread.get_id();
  EXPECT_EQ(_runner_start(), 0);
  EXPECT_EQ(runner->thread.get_id(), first);
  EXPECT_EQ(runner->started.load(), 1);
  ASSERT_TRUE(poll_until([&] { return runner->thread_alive.load() == 1; }));
}

TEST_F(RunnerTest, ShutdownResetsBeforeTheThreadStopsAndDisposesAfter) {
  fake_robot_init(&a, 1, &journal);
  fake_robot_init(&b, 2, &journal);
  fake_robot_join(&a);
  fake_robot_join(&b);
  _runner_start();
  ASSERT_TRUE(poll_until([&] { return b.count(EVENT_MOTORING_LATCH) >= 2; }));
  EXPECT_EQ(_runner_shutdown(), 1);

  for (FakeRobot* robot : {&a, &b}) {
    SCOPED_TRACE(robot->id);
    EXPECT_EQ(robot->thread_alive_at_reset.load(), 1);
    EXPECT_EQ(robot->enabled_at_reset.load(), 0);
    EXPECT_EQ(robot->thread_alive_at_dispose.load(), 0);
    EXPECT_EQ(robot->count(EVENT_RESET), 1);
    EXPECT_EQ(robot->count(EVENT_DISPOSE), 1);
  }
  std::vector<int32_t> ends;
  for (int32_t e : journal.snapshot()) {
    if (e % 16 == EVENT_RESET || e % 16 == EVENT_DISPOSE) ends.push_back(e);
  }
  EXPECT_EQ(ends, (std::vector<int32_t>{entry(1, EVENT_RESET), entry(2, EVENT_RESET),
                                        entry(1, EVENT_DISPOSE), entry(2, EVENT_DISPOSE)}));
  EXPECT_EQ(_runner_get(), nullptr);

  // Nothing calls the hooks any more.
  const int32_t sensory = a.count(EVENT_SENSORY);
  EXPECT_EQ(_runner_shutdown(), 0);
  EXPECT_EQ(a.count(EVENT_SENSORY), sensory);
  EXPECT_EQ(a.count(EVENT_DISPOSE), 1);
}

// The outgoing value a slow motoring copy puts in place, and what reset puts back.
std::atomic<int32_t> outgoing{0};
std::atomic<int32_t> copies_in_progress{0};

// A motoring copy that is still under way when the shutdown begins: it goes on until it sees its
// robot disabled, and only then stores the value it took, as a copy caught mid-way would.
void slow_copy(Robot* robot) {
  copies_in_progress.fetch_add(1);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (robot->enabled.load() == 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  outgoing.store(77);
  copies_in_progress.fetch_sub(1);
}

void zero_reset(Robot* robot) {
  fake_reset(robot);
  outgoing.store(0);
}

TEST_F(RunnerTest, ShutdownResetsOnlyAfterTheCycleInProgress) {
  fake_robot_init(&a, 1);
  a.request_motoring_data = slow_copy;
  a.reset = zero_reset;
  fake_robot_join(&a);
  _runner_start();
  ASSERT_TRUE(poll_until([] { return copies_in_progress.load() == 1; }));
  EXPECT_EQ(_runner_shutdown(), 1);
  EXPECT_EQ(a.count(EVENT_RESET), 1);
  EXPECT_EQ(outgoing.load(), 0) << "a value copied before the reset went out after it";
}

TEST_F(RunnerTest, ShutdownOfAnUnstartedRunnerDisposesWithoutAThread) {
  fake_robot_init(&a, 1);
  fake_robot_join(&a);
  EXPECT_EQ(_runner_shutdown(), 1);
  EXPECT_EQ(a.count(EVENT_RESET), 1);
  EXPECT_EQ(a.count(EVENT_DISPOSE), 1);
  EXPECT_EQ(a.count(EVENT_SENSORY), 0);
  EXPECT_EQ(_runner_get(), nullptr);
}

TEST_F(RunnerTest, ReadinessCounters) {
  EXPECT_EQ(_runner_is_all_checked(), 1);  // no robot, and it creates the runner
  ASSERT_NE(_runner_get(), nullptr);
  struct Step {
    int32_t (*call)();
    int32_t all_checked;
  };
  const Step steps[] = {{&_runner_register_required, 0}, {&_runner_register_required, 0},
                        {&_runner_register_checked, 0},  {&_runner_register_checked, 1},
                        {&_runner_register_checked, 1},  {&_runner_register_required, 1}};
  int32_t n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(step.call(), 1);
    EXPECT_EQ(_runner_is_all_checked(), step.all_checked);
  }
  EXPECT_EQ(_runner_get()->required_count.load(), 3);
  EXPECT_EQ(_runner_get()->checked_count.load(), 3);

  // A fresh runner after dispose_all starts from zero.
  dispose_all();
  EXPECT_EQ(_runner_register_checked(), 1);
  EXPECT_EQ(_runner_get()->checked_count.load(), 1);
  EXPECT_EQ(_runner_get()->required_count.load(), 0);
}

// A scripted monotonic clock: each read returns the next value (milliseconds after kBase), and
// the last one for ever once the script is used up. Only the cycle thread reads it.
constexpr double kBase = 5000.0;
// Deadline start, then two reads per cycle (before it, and after it for the sleep): on time at
// 0.3 and 20.3, then the thread is held up for 70 ms, then it wakes where its sleeps end.
const std::vector<double> kScript = {0.0,   0.3,   0.3,   20.3,  20.3,  90.3,  90.3,  95.3, 95.3,
                                     100.3, 100.3, 105.3, 105.3, 120.3, 120.3, 140.3, 140.3};
std::atomic<int32_t> script_reads{0};
std::atomic<double> script_now{0.0};

double scripted_clock() {
  const int32_t at = script_reads.fetch_add(1);
  const size_t i = std::min<size_t>(static_cast<size_t>(at), kScript.size() - 1);
  const double now = kBase + kScript[i] / 1000.0;
  script_now.store(now);
  return now;
}

struct CycleTimes {
  std::atomic<int32_t> count{0};
  std::atomic<double> at[64];
  static void record(void* arg) {
    auto* self = static_cast<CycleTimes*>(arg);
    const int32_t i = self->count.load();
    if (i < 64) self->at[i].store(script_now.load());
    self->count.store(i + 1);
  }
};

TEST_F(RunnerTest, HeldUpCycleThreadCatchesUpOnePerPollWithoutSkipping) {
  _clock_set_monotonic_source(&scripted_clock);
  CycleTimes times;
  set_executable(&CycleTimes::record, &times);
  _runner_start();
  const int32_t reads_needed = static_cast<int32_t>(kScript.size()) + 3;
  ASSERT_TRUE(poll_until([&] { return script_reads.load() >= reads_needed; }));
  dispose_all();

  // Cycles fall due at 0, 20, 40, ... ms. The stall owes the cycles due at 40, 60, 80 and 100:
  // they run at the next four polls, one each, and then the schedule goes on unchanged.
  const std::vector<double> expected = {0.3, 20.3, 90.3, 95.3, 100.3, 105.3, 120.3, 140.3};
  ASSERT_EQ(times.count.load(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR((times.at[i].load() - kBase) * 1000.0, expected[i], 1e-6) << "cycle " << i;
  }
}

}  // namespace
}  // namespace vantle::test

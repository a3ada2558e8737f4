// The public control functions: set_executable, wait, wait_until, wait_until_ready, dispose_all,
// including the waits that must return at once because no cycle can ever answer them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/fake_robot.hpp"
#include "vantle/platform/clock.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

class ControlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    dispose_all();
    _clock_set_monotonic_source(nullptr);
    _clock_set_sleep_source(nullptr);
    _clock_set_sleep_tick(0.0);
  }
  // One running fake robot, so that cycles run.
  void start_cycling() {
    fake_robot_init(&robot, 1);
    fake_robot_join(&robot);
    _runner_start();
    ASSERT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= 1; }));
  }
  // Runs the call on a thread of its own and reports whether it returned within five seconds.
  static bool returns(const std::function<void()>& call, const std::function<void()>& meanwhile) {
    std::atomic<int32_t> done{0};
    std::thread caller([&] {
      call();
      done.store(1);
    });
    meanwhile();
    const bool returned = poll_until([&] { return done.load() == 1; });
    caller.join();  // if it never returns, the suite's time limit reports it
    return returned;
  }

  FakeRobot robot;
};

struct Counter {
  std::atomic<int32_t> calls{0};
  static void count(void* arg) { static_cast<Counter*>(arg)->calls.fetch_add(1); }
  static int32_t never(void* arg) {
    static_cast<Counter*>(arg)->calls.fetch_add(1);
    return 0;
  }
};

double frozen_clock() {
  return 42.0;
}

std::atomic<double> racing_now{0.0};
double racing_clock() {
  return racing_now.fetch_add(10.0) + 10.0;
}  // ten seconds per read

void no_real_sleep(double) {}

TEST_F(ControlTest, WaitRunsOnTheMonotonicClock) {
  // With the clock frozen, only a wait that returns without polling can end.
  _clock_set_monotonic_source(&frozen_clock);
  for (int32_t ms : {0, -5, INT32_MIN}) {
    SCOPED_TRACE(ms);
    wait(ms);
  }
  // With a clock that runs ten seconds per read (and sleeps that take no real time), a 100 s
  // wait ends after a few reads.
  _clock_set_monotonic_source(&racing_clock);
  _clock_set_sleep_source(&no_real_sleep);
  const auto start = std::chrono::steady_clock::now();
  wait(100000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  _clock_set_sleep_source(nullptr);

  _clock_set_monotonic_source(nullptr);
  const double before = _clock_monotonic();
  wait(30);
  EXPECT_GE(_clock_monotonic() - before, 0.030);
}

TEST_F(ControlTest, WaitUntilWithNoCycleToAnswerReturnsAtOnce) {
  Counter counter;
  struct Case {
    const char* name;
    std::function<void()> setup;
    Evaluator evaluator;
  };
  const Case cases[] = {
      {"no runner yet", [] {}, &Counter::never},
      {"runner created, no robot started it", [] { _runner_create(); }, &Counter::never},
      {"null evaluator while cycling", [this] { start_cycling(); }, nullptr},
      {"after dispose_all",
       [this] {
         start_cycling();
         dispose_all();
       },
       &Counter::never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    EXPECT_TRUE(returns([&] { wait_until(c.evaluator, &counter); }, [] {}));
    // It was not left installed, to run later with an argument that is gone.
    Runner* runner = _runner_get();
    if (runner != nullptr) {
      EXPECT_EQ(runner->evaluator.load(), nullptr);
    }
    dispose_all();
  }
  EXPECT_EQ(counter.calls.load(), 0);
}

TEST_F(ControlTest, WaitUntilReturnsWhenDisposeAllRunsMeanwhile) {
  start_cycling();
  Counter counter;
  EXPECT_TRUE(returns([&] { wait_until(&Counter::never, &counter); },
                      [&] {
                        ASSERT_TRUE(poll_until([&] { return counter.calls.load() >= 2; }));
                        dispose_all();
                      }));
  EXPECT_EQ(_runner_get(), nullptr);
}

// Answers 0 on its first two calls, then 1.
struct ThirdTime {
  std::atomic<int32_t> calls{0};
  static int32_t evaluate(void* arg) {
    return static_cast<ThirdTime*>(arg)->calls.fetch_add(1) + 1 >= 3 ? 1 : 0;
  }
};
int32_t always_two(void*) {
  return 2;
}
int32_t always_one(void*) {
  return 1;
}

TEST_F(ControlTest, WaitUntilStartsEachConditionFromZero) {
  start_cycling();
  wait_until(&always_one, nullptr);  // already true: returns after the next cycle
  EXPECT_EQ(_runner_get()->evaluator_result.load(), 1);

  wait_until(&always_two, nullptr);  // ends with result 2 and stays installed
  EXPECT_EQ(_runner_get()->evaluator_result.load(), 2);
  ThirdTime third;
  wait_until(&ThirdTime::evaluate, &third);
  // Replaced, the earlier evaluator's 2 does not end this wait before the third call.
  EXPECT_EQ(third.calls.load(), 3);
  EXPECT_EQ(_runner_get()->evaluator_result.load(), 1);
}

TEST_F(ControlTest, WaitUntilReady) {
  // No robot: at once.
  wait_until_ready();
  // One robot not yet checked: returns once it is.
  _runner_register_required();
  EXPECT_TRUE(returns([] { wait_until_ready(); },
                      [] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        _runner_register_checked();
                      }));
  // Never checked, but dispose_all meanwhile: returns.
  _runner_register_required();
  EXPECT_TRUE(returns([] { wait_until_ready(); },
                      [] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        dispose_all();
                      }));
}

TEST_F(ControlTest, SetExecutableInstallsReplacesAndUninstalls) {
  Counter first, second;
  set_executable(&Counter::count, &first);
  start_cycling();
  ASSERT_TRUE(poll_until([&] { return first.calls.load() >= 2; }));
  set_executable(&Counter::count, &second);
  ASSERT_TRUE(poll_until([&] { return second.calls.load() >= 2; }));

  set_executable(nullptr, &second);
  // One cycle in flight may still call it; after that, none does, while the robot keeps cycling.
  int32_t cycles = robot.count(EVENT_SENSORY);
  ASSERT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= cycles + 2; }));
  const int32_t calls = second.calls.load();
  cycles = robot.count(EVENT_SENSORY);
  ASSERT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= cycles + 3; }));
  EXPECT_EQ(second.calls.load(), calls);
}

TEST_F(ControlTest, DisposeAllForgetsEverythingAndTwiceDoesNothing) {
  Counter counter;
  set_executable(&Counter::count, &counter);
  start_cycling();
  dispose_all();
  EXPECT_EQ(robot.count(EVENT_DISPOSE), 1);
  EXPECT_EQ(_runner_get(), nullptr);
  EXPECT_EQ(_robot_group_registry(), nullptr);
  dispose_all();
  EXPECT_EQ(robot.count(EVENT_DISPOSE), 1);
  EXPECT_EQ(robot.count(EVENT_RESET), 1);

  // A robot created afterwards runs on a fresh runner, in slot 0, with no executable.
  FakeRobot later;
  fake_robot_init(&later, 2);
  fake_robot_join(&later);
  EXPECT_EQ(later.index, 0);
  _runner_start();
  Runner* runner = _runner_get();
  EXPECT_EQ(runner->executable.load(), nullptr);
  EXPECT_EQ(runner->required_count.load(), 0);
  ASSERT_TRUE(poll_until([&] { return later.count(EVENT_SENSORY) >= 2; }));
  dispose_all();
}

// From a callback on the cycle thread, the waits and dispose_all would wait for that very
// thread; they return at once and the cycle goes on.
struct FromCycle {
  std::atomic<int32_t> returned{0};
  static void run(void* arg) {
    auto* self = static_cast<FromCycle*>(arg);
    if (self->returned.load() != 0) return;
    Counter counter;
    wait_until(&Counter::never, &counter);
    _runner_register_required();
    wait_until_ready();
    dispose_all();
    self->returned.store(1);
  }
};

TEST_F(ControlTest, WaitsAndDisposeAllOnTheCycleThreadReturnAtOnce) {
  FromCycle from_cycle;
  set_executable(&FromCycle::run, &from_cycle);
  start_cycling();
  ASSERT_TRUE(poll_until([&] { return from_cycle.returned.load() == 1; }));
  const int32_t cycles = robot.count(EVENT_SENSORY);
  EXPECT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= cycles + 2; }));
  EXPECT_NE(_runner_get(), nullptr);
}

}  // namespace
}  // namespace vantle::test

// Handing callbacks over to the cycle thread and back: once set_executable or wait_until has
// returned, no cycle may still call the callback it replaced or ended with 1, so the caller may
// free what that callback uses; a function is never called with another installation's argument;
// and each wait ends on its own evaluator's result only. Stress loops, meant for the sanitizer runs
// too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/fake_robot.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

class CallbackHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_robot_init(&robot, 1);
    fake_robot_join(&robot);
    _runner_start();
    ASSERT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= 1; }));
  }
  void TearDown() override { dispose_all(); }

  FakeRobot robot;
};

// What a callback works on: freed by the test once the callback has been handed back, so that a
// call still running or starting afterwards is a use after free under the sanitizers. Without
// one, `inside` shows a call still running when the hand-back returned.
struct Work {
  std::atomic<int32_t> entered{0};
  std::atomic<int32_t> result{0};
  int32_t scratch[64] = {};
};

// The Work whose callback is running right now (null between calls).
std::atomic<Work*> inside{nullptr};

void busy(Work* work, std::chrono::microseconds how_long) {
  inside.store(work);
  work->entered.store(1);
  const auto until = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < until) {
    for (int32_t& s : work->scratch) s = s + 1;
  }
  inside.store(nullptr);
}

void slow_executable(void* arg) {
  busy(static_cast<Work*>(arg), 3ms);
}

TEST_F(CallbackHandoverTest, UninstalledExecutableIsNotRunningWhenSetExecutableReturns) {
  for (int32_t round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    auto work = std::make_unique<Work>();
    set_executable(&slow_executable, work.get());
    // Uninstall while the executable is surely inside its 3 ms of work.
    ASSERT_TRUE(poll_until([&] { return work->entered.load() == 1; }));
    set_executable(nullptr, nullptr);
    ASSERT_NE(inside.load(), work.get());
    work.reset();
  }
}

TEST_F(CallbackHandoverTest, ReplacedExecutableIsNotRunningWhenSetExecutableReturns) {
  auto current = std::make_unique<Work>();
  set_executable(&slow_executable, current.get());
  for (int32_t round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(poll_until([&] { return current->entered.load() == 1; }));
    auto next = std::make_unique<Work>();
    set_executable(&slow_executable, next.get());
    ASSERT_NE(inside.load(), current.get());
    current = std::move(next);
  }
  set_executable(nullptr, nullptr);
}

// An evaluator that ends its wait with exactly 1 is handed back when wait_until returns; one
// that ends it with any other non-zero result stays installed (its argument is kept alive by the
// caller) and is handed back when the next wait_until replaces it.
std::atomic<int32_t> evaluator_calls{0};
int32_t slow_evaluator(void* arg) {
  auto* work = static_cast<Work*>(arg);
  evaluator_calls.fetch_add(1);
  busy(work, 1ms);
  return work->result.load();
}

int32_t done_at_once(void*) {
  return 1;
}

TEST_F(CallbackHandoverTest, EvaluatorIsHandedBackWhenItsWaitOrTheNextOneEnds) {
  for (const int32_t result : {1, 2, -1}) {
    SCOPED_TRACE(result);
    auto work = std::make_unique<Work>();
    work->result.store(result);
    wait_until(&slow_evaluator, work.get());
    if (result == 1) {
      ASSERT_NE(inside.load(), work.get());
    } else {
      // Still installed: it goes on being called until it is replaced.
      const int32_t calls = evaluator_calls.load();
      ASSERT_TRUE(poll_until([&] { return evaluator_calls.load() >= calls + 2; }));
      wait_until(&done_at_once, nullptr);
      ASSERT_NE(inside.load(), work.get());
    }
    const int32_t calls = evaluator_calls.load();
    work.reset();
    // Let cycles run that would call an evaluator left installed.
    const int32_t cycles = robot.count(EVENT_SENSORY);
    ASSERT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= cycles + 3; }));
    EXPECT_EQ(evaluator_calls.load(), calls);
  }
}

// Two installations that alternate as fast as the caller can: each function checks that it got
// its own argument.
struct Tagged {
  int32_t tag;
};
std::atomic<int32_t> mismatches{0};
std::atomic<int32_t> tagged_calls{0};
void expects_one(void* arg) {
  if (static_cast<Tagged*>(arg)->tag != 1) mismatches.fetch_add(1);
  tagged_calls.fetch_add(1);
}
void expects_two(void* arg) {
  if (static_cast<Tagged*>(arg)->tag != 2) mismatches.fetch_add(1);
  tagged_calls.fetch_add(1);
}

TEST_F(CallbackHandoverTest, FunctionAndArgumentAreHandedOverTogether) {
  static Tagged one{1}, two{2};
  mismatches.store(0);
  tagged_calls.store(0);
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    set_executable(&expects_one, &one);
    set_executable(&expects_two, &two);
  }
  set_executable(nullptr, nullptr);
  EXPECT_GT(tagged_calls.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
}

// While the cycle is inside the first wait's evaluator, a second wait installs the same function
// with its own argument. The first result belongs to the first wait alone: the second wait ends
// only on a result of its own evaluation, and is not uninstalled by the first one's end.
struct Gate {
  std::atomic<int32_t> first_entered{0};
  std::atomic<int32_t> release_first{0};
  std::atomic<int32_t> second_calls{0};
};
struct WaitArg {
  Gate* gate;
  int32_t which;
};
int32_t gated_evaluator(void* arg) {
  auto* a = static_cast<WaitArg*>(arg);
  if (a->which == 1) {
    a->gate->first_entered.store(1);
    while (a->gate->release_first.load() == 0) std::this_thread::sleep_for(1ms);
    return 1;
  }
  a->gate->second_calls.fetch_add(1);
  return 1;
}

TEST_F(CallbackHandoverTest, SameEvaluatorInstalledAgainIsNotEndedByTheEarlierResult) {
  Gate gate;
  WaitArg first{&gate, 1}, second{&gate, 2};
  std::atomic<int32_t> first_done{0}, second_done{0};
  std::thread first_waiter([&] {
    wait_until(&gated_evaluator, &first);
    first_done.store(1);
  });
  ASSERT_TRUE(poll_until([&] { return gate.first_entered.load() == 1; }));
  std::thread second_waiter([&] {
    wait_until(&gated_evaluator, &second);
    second_done.store(1);
  });
  // Give the second wait time to install itself while the cycle is held in the first call.
  std::this_thread::sleep_for(100ms);
  gate.release_first.store(1);
  const bool second_returned = poll_until([&] { return second_done.load() == 1; });
  EXPECT_TRUE(second_returned);
  EXPECT_GE(gate.second_calls.load(), 1);
  if (!second_returned) dispose_all();  // releases the stuck wait
  first_waiter.join();
  second_waiter.join();
  EXPECT_EQ(first_done.load(), 1);
}

}  // namespace
}  // namespace vantle::test

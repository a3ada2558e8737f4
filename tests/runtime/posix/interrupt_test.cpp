// Ctrl+C while robots run: in a child process, SIGINT must reset and dispose every robot, get
// their messages out through a fully buffered stdout, and end the process with status 1, whatever
// the user's thread does meanwhile (waiting on, coming back from a wait, ending the program) and
// whatever the cycle does (stuck in a callback). A second SIGINT during the clean-up ends it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/fake_robot.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

int32_t never(void*) {
  return 0;
}

// A release that takes a while, so that the user's thread acts while the clean-up runs.
void slow_dispose(Robot* robot) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fake_dispose(robot);
}

void until_interrupted() {
  while (_runner_interrupted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Meanwhile {
  const char* what;
  void (*act)();
};

const Meanwhile kMeanwhile[] = {
    {"waits on",
     [] {
       wait_until(&never, nullptr);
       for (int32_t i = 0; i < 1000; ++i) wait(10);
     }},
    {"comes back from wait_until as the runner stops", [] { wait_until(&never, nullptr); }},
    {"comes back from a wait",
     [] {
       until_interrupted();
       wait(1);
     }},
    {"comes back from wait_until_ready",
     [] {
       until_interrupted();
       wait_until_ready();
     }},
    {"ends the program (main returns)",
     [] {
       until_interrupted();
       std::exit(0);
     }},
    {"ends the program after dispose_all",
     [] {
       until_interrupted();
       dispose_all();
       std::exit(0);
     }},
};

void run_robots_and_interrupt(void (*act)()) {
  // A hang fails the test (the child ends by SIGALRM) instead of stalling it.
  alarm(20);
  // Standard output goes where the test reads (standard error), fully buffered as when it goes
  // to a file or pipe: only a flush before the exit gets these lines out.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  robots[1].dispose = slow_dispose;
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) _exit(2);
  kill(getpid(), SIGINT);
  // The interrupt ends the process from its own thread, whatever this one does.
  act();
  std::_Exit(3);
}

TEST(Interrupt, SigintDisposesEveryRobotAndExitsWithStatusOne) {
  // A fresh process for the child, without the threads earlier tests may have left.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Meanwhile& meanwhile : kMeanwhile) {
    SCOPED_TRACE(meanwhile.what);
    EXPECT_EXIT(run_robots_and_interrupt(meanwhile.act), ::testing::ExitedWithCode(1),
                "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  }
}

// Beginners' per-cycle functions and conditions that never come back.
void spin_forever(void*) {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int32_t block_forever(void*) {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct StuckCycle {
  const char* what;
  void (*act)();
};

const StuckCycle kStuckCycles[] = {
    {"executable never returns",
     [] {
       set_executable(&spin_forever, nullptr);
       for (;;) wait(10);
     }},
    {"evaluator blocks", [] { wait_until(&block_forever, nullptr); }},
};

void run_stuck_robots_and_interrupt(void (*act)()) {
  alarm(20);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) _exit(2);
  // Interrupted from another thread once the cycle is caught in the callback.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), SIGINT);
  }).detach();
  act();
  std::_Exit(3);
}

TEST(Interrupt, SigintEndsTheProgramWhileTheCycleIsStuckInACallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const StuckCycle& stuck : kStuckCycles) {
    SCOPED_TRACE(stuck.what);
    EXPECT_EXIT(run_stuck_robots_and_interrupt(stuck.act), ::testing::ExitedWithCode(1),
                "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  }
}

std::atomic<int32_t> endless_dispose_entered{0};

// A release that never ends: only a second interrupt can end this clean-up.
void endless_dispose(Robot*) {
  endless_dispose_entered.store(1);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void interrupt_twice() {
  alarm(20);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  robots[1].dispose = endless_dispose;
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) _exit(2);
  kill(getpid(), SIGINT);
  if (!poll_until([] { return endless_dispose_entered.load() == 1; }, std::chrono::seconds(15))) {
    _exit(4);
  }
  kill(getpid(), SIGINT);
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Interrupt, SecondSigintDuringTheCleanUpEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What the clean-up printed before the second interrupt still comes out.
  EXPECT_EXIT(interrupt_twice(), ::testing::ExitedWithCode(1), "reset 0\nreset 1\ndisposed 0\n$");
}

}  // namespace
}  // namespace vantle::test

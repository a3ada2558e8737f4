// Ctrl+C while robots run: in a child process, SIGINT must reset and dispose every robot, get
// their messages out through a fully buffered stdout, and end the process with status 1, whatever
// the user's thread does meanwhile (waiting on, coming back from a wait, ending the program).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantle::test

// Ctrl+C while robots run: in a child process, SIGINT must reset and dispose every robot, get
// their messages out through a fully buffered stdout, and end the process with status 1.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_robot.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

int32_t never(void*) {
  return 0;
}

void run_robots_and_interrupt() {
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
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) _exit(2);
  kill(getpid(), SIGINT);
  // The user's thread goes on waiting; the interrupt ends the process from its own thread.
  wait_until(&never, nullptr);
  for (int32_t i = 0; i < 1000; ++i) wait(10);
  _exit(3);
}

TEST(Interrupt, SigintDisposesEveryRobotAndExitsWithStatusOne) {
  // A fresh process for the child, without the threads earlier tests may have left.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_robots_and_interrupt(), ::testing::ExitedWithCode(1),
              "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
}

}  // namespace
}  // namespace vantle::test

// Ctrl+C on Windows while robots run: in a child process with a console of its own, a console
// Ctrl+C event must reset and dispose every robot, get their messages out through a fully
// buffered stdout, and end the process with status 1.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/fake_robot.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

// Exit codes of the child when it ends some other way than through the interrupt.
constexpr int kNoConsole = 4;
constexpr int kNoEvent = 5;
constexpr int kNoCycle = 2;
constexpr int kNotInterrupted = 3;

// A condition that holds only long after the interrupt should have ended the process, so that a
// lost interrupt fails the test instead of hanging it.
int32_t long_after(void*) {
  static const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  return std::chrono::steady_clock::now() > deadline ? 1 : 0;
}

// True when this process can have a console of its own, where a Ctrl+C reaches nobody else.
bool own_console() {
  FreeConsole();
  return AllocConsole() != 0;
}

void run_robots_and_interrupt() {
  // Standard output goes where the test reads (standard error), fully buffered as when it goes
  // to a file or pipe: only a flush before the exit gets these lines out.
  _dup2(_fileno(stderr), _fileno(stdout));
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (!own_console()) std::_Exit(kNoConsole);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) {
    std::_Exit(kNoCycle);
  }
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) std::_Exit(kNoEvent);
  // The user's thread goes on waiting; the interrupt ends the process from its own thread.
  wait_until(&long_after, nullptr);
  std::_Exit(kNotInterrupted);
}

TEST(InterruptWin32, CtrlCDisposesEveryRobotAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_robots_and_interrupt(), ::testing::ExitedWithCode(1),
              "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
}

}  // namespace
}  // namespace vantle::test

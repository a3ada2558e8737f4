// Ctrl+C on Windows while robots run: in a child process with a console of its own, a console
// Ctrl+C event must reset and dispose every robot, get their messages out through a fully
// buffered stdout, and end the process with status 1, whatever the user's thread does meanwhile.
// Ctrl+Break, a closed console, logoff and shutdown do the same (wine raises none of them: the
// handler is called as the system would, on a thread of its own), and SIGINT raised in the
// process too. A cycle stuck in a callback does not keep it from ending, and a second Ctrl+C
// during the clean-up ends the process at once.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/fake_robot.hpp"
#include "vantle/platform/interrupt.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

// Exit codes of the child when it ends some other way than through the interrupt.
constexpr int kNoConsole = 4;
constexpr int kNoEvent = 5;
constexpr int kNoCycle = 2;
constexpr int kNotInterrupted = 3;
constexpr int kHandlerReturned = 6;
constexpr int kHung = 9;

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

// A release that takes a while, so that the user's thread acts while the clean-up runs.
void slow_dispose(Robot* robot) {
  Sleep(300);
  fake_dispose(robot);
}

void until_interrupted() {
  while (_runner_interrupted() == 0) Sleep(1);
}

// Two robots running, the second slow to release (or with the given release), with stdout as in
// the test above; a hang ends the child with kHung instead of stalling the test.
void start_robots(RobotHook second_dispose = slow_dispose) {
  std::thread([] {
    Sleep(20000);
    std::_Exit(kHung);
  }).detach();
  _dup2(_fileno(stderr), _fileno(stdout));
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  auto* robots = new FakeRobot[2];
  for (int32_t i = 0; i < 2; ++i) {
    fake_robot_init(&robots[i], i);
    robots[i].print = 1;
    fake_robot_join(&robots[i]);
  }
  robots[1].dispose = second_dispose;
  _runner_start();
  if (!poll_until([&] { return robots[1].count(EVENT_SENSORY) >= 2; })) {
    std::_Exit(kNoCycle);
  }
}

struct Meanwhile {
  const char* what;
  void (*act)();
};

void interrupt_while(void (*act)()) {
  if (!own_console()) std::_Exit(kNoConsole);
  start_robots();
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) std::_Exit(kNoEvent);
  act();
  std::_Exit(kNotInterrupted);
}

TEST(InterruptWin32, CtrlCExitsWithStatusOneWhateverTheProgramDoesMeanwhile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Meanwhile meanwhile[] = {
      {"comes back from wait_until as the runner stops", [] { wait_until(&long_after, nullptr); }},
      {"comes back from a wait",
       [] {
         until_interrupted();
         wait(1);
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
  for (const Meanwhile& m : meanwhile) {
    SCOPED_TRACE(m.what);
    EXPECT_EXIT(interrupt_while(m.act), ::testing::ExitedWithCode(1),
                "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  }
}

// The system calls the console handler on a thread of its own and ends the process once it
// returns: for these events it must not return before the robots are released.
void console_event(DWORD event) {
  start_robots();
  std::thread([event] {
    _interrupt_console_event(event);
    std::_Exit(kHandlerReturned);
  }).detach();
  wait_until(&long_after, nullptr);
  std::_Exit(kNotInterrupted);
}

TEST(InterruptWin32, BreakCloseLogoffAndShutdownRunTheSameCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    DWORD event;
  } events[] = {
      {"Ctrl+Break", CTRL_BREAK_EVENT},
      {"console closed", CTRL_CLOSE_EVENT},
      {"logoff", CTRL_LOGOFF_EVENT},
      {"shutdown", CTRL_SHUTDOWN_EVENT},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.what);
    EXPECT_EXIT(console_event(e.event), ::testing::ExitedWithCode(1),
                "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  }
}

// Beginners' per-cycle functions and conditions that never come back.
void spin_forever(void*) {
  for (;;) Sleep(1);
}

int32_t block_forever(void*) {
  for (;;) Sleep(1);
}

TEST(InterruptWin32, CtrlCEndsTheProgramWhileTheCycleIsStuckInACallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Meanwhile stuck[] = {
      {"executable never returns",
       [] {
         set_executable(&spin_forever, nullptr);
         for (;;) wait(10);
       }},
      {"evaluator blocks", [] { wait_until(&block_forever, nullptr); }},
  };
  for (const Meanwhile& m : stuck) {
    SCOPED_TRACE(m.what);
    EXPECT_EXIT(interrupt_while(m.act), ::testing::ExitedWithCode(1),
                "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
  }
}

std::atomic<int32_t> endless_dispose_entered{0};

// A release that never ends: only a second Ctrl+C can end this clean-up.
void endless_dispose(Robot*) {
  endless_dispose_entered.store(1);
  for (;;) Sleep(10);
}

void interrupt_twice() {
  if (!own_console()) std::_Exit(kNoConsole);
  start_robots(endless_dispose);
  // As the system calls the handler: on a thread of its own for each event.
  std::thread([] { _interrupt_console_event(CTRL_C_EVENT); }).detach();
  if (!poll_until([] { return endless_dispose_entered.load() == 1; }, std::chrono::seconds(15))) {
    std::_Exit(kNotInterrupted);
  }
  std::thread([] {
    _interrupt_console_event(CTRL_C_EVENT);
    std::_Exit(kHandlerReturned);
  }).detach();
  for (;;) Sleep(10);
}

TEST(InterruptWin32, SecondCtrlCDuringTheCleanUpEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(interrupt_twice(), ::testing::ExitedWithCode(1), "reset 0\nreset 1\ndisposed 0\n$");
}

// What a key reader does with Ctrl+C read as a key: SIGINT raised on the user's thread.
void raise_interrupt() {
  start_robots();
  std::raise(SIGINT);
  std::_Exit(kNotInterrupted);
}

TEST(InterruptWin32, RaisedSigintRunsTheSameCleanUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raise_interrupt(), ::testing::ExitedWithCode(1),
              "reset 0\nreset 1\ndisposed 0\ndisposed 1\n");
}

}  // namespace
}  // namespace vantle::test

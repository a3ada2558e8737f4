// Ctrl+C while the program's main thread waits for a line or a key through the C and C++
// standard streams: the reader holds the stream's lock for as long as it waits, so the clean-up
// must end the process (robot released, status 1) without waiting for that lock.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using sim::VirtualBridge;

// Kept where the leak checker sees it when the process ends (volatile: a store never read back
// could be left out).
Quibbit* volatile child_handle = nullptr;

struct Reader {
  const char* name;
  void (*read)();
};

const Reader kReaders[] = {
    {"getchar", [] { (void)std::getchar(); }},
    {"std::cin",
     [] {
       char c = 0;
       std::cin.get(c);
     }},
    {"fgets",
     [] {
       char line[64];
       (void)std::fgets(line, sizeof line, stdin);
     }},
};

// Standard input becomes a pipe that nothing ever writes to, so a reader waits for good.
void stdin_that_never_answers() {
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[0], STDIN_FILENO) < 0) _exit(2);
}

void interrupt_a_blocked_reader(void (*read)()) {
  // The messages go where the death test matches them, fully buffered as in a pipe.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  stdin_that_never_answers();
  // A hang fails the test (the child ends by SIGALRM) instead of stalling it.
  alarm(20);
  static VirtualBridge bridge;
  if (bridge.start() != 1) _exit(2);
  child_handle = quibbit_create_port(bridge.port_name().c_str());
  // The signal then reaches another thread, while this one keeps the stream locked in its read.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::thread([] {
    std::this_thread::sleep_for(300ms);
    kill(getpid(), SIGINT);
  }).detach();
  read();
  _exit(3);
}

TEST(QuibbitInterruptReader, CtrlCEndsAProgramWaitingOnStandardInputWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    EXPECT_EXIT(interrupt_a_blocked_reader(reader.read), ::testing::ExitedWithCode(1),
                "Quibbit\\[0\\] Connected: [^\n]*\nQuibbit\\[0\\] Disposed\n$");
  }
}

}  // namespace
}  // namespace vantle::test

// A program that dies while it has the bridge's port open exclusively must not lock the robot
// away from the next program. Root may open an exclusive terminal anyway, so the test runs as
// an unprivileged user (in a child process, when started as root).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sim/bridge/virtual_bridge.hpp"
#include "sim/posix/bridge_test_port.hpp"
#include "support/poll.hpp"

namespace vantle::test {
using namespace vantle::sim;
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// What the child found wrong; the exit status of the child.
enum Outcome : int {
  kOk = 0,
  kNoPrivilegeDrop,
  kBridgeNotStarted,
  kFirstOpenFailed,
  kOpenedWhileHeld,
  kStillLockedAfterDeath,
  kHolderDidNotDie,
};

const char* describe(int outcome) {
  switch (outcome) {
    case kNoPrivilegeDrop:
      return "could not become an unprivileged user";
    case kBridgeNotStarted:
      return "the bridge did not start";
    case kFirstOpenFailed:
      return "the first program could not open the port";
    case kOpenedWhileHeld:
      return "a second program opened the port while the first still had it";
    case kStillLockedAfterDeath:
      return "after the first program died, the next could not open the port";
    case kHolderDidNotDie:
      return "the first program did not end by the signal";
    default:
      return "unexpected child status";
  }
}

bool drop_privileges() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The first program: opens the port as the library does, says so, waits to be told, then
// ends by `sig` without closing anything.
[[noreturn]] void holder(const std::string& port, int sig, int report_fd, int go_fd) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  SlavePort held(port);
  const char opened = held.is_open() ? '1' : '0';
  [[maybe_unused]] ssize_t n = ::write(report_fd, &opened, 1);
  char go = 0;
  n = ::read(go_fd, &go, 1);
  ::signal(sig, SIG_DFL);
  ::kill(::getpid(), sig);
  ::_exit(0);
}

int run_case(int sig) {
  if (!drop_privileges()) return kNoPrivilegeDrop;
  VirtualBridge bridge;
  if (bridge.start() != 1) return kBridgeNotStarted;
  const std::string port = bridge.port_name();
  int report[2];
  int go[2];
  if (::pipe(report) != 0 || ::pipe(go) != 0) return kBridgeNotStarted;
  const pid_t pid = ::fork();
  if (pid == 0) holder(port, sig, report[1], go[0]);
  char opened = 0;
  if (::read(report[0], &opened, 1) != 1 || opened != '1') {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return kFirstOpenFailed;
  }
  // Several of the bridge's checks pass while the holder lives; it must stay exclusive.
  const auto held_until = std::chrono::steady_clock::now() + 400ms;
  bool opened_while_held = false;
  while (std::chrono::steady_clock::now() < held_until && !opened_while_held) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    opened_while_held = fd >= 0;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  [[maybe_unused]] const ssize_t n = ::write(go[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (opened_while_held) return kOpenedWhileHeld;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != sig) return kHolderDidNotDie;
  const bool reopened = poll_until([&] { return SlavePort(port).is_open(); }, kWait);
  return reopened ? kOk : kStillLockedAfterDeath;
}

TEST(BridgeExclusiveRelease, NextProgramOpensThePortHoweverTheLastOneEnded) {
  struct Case {
    int sig;
    const char* how;
  };
  const Case cases[] = {
      {SIGKILL, "killed"},
      {SIGTERM, "terminated"},
      {SIGPIPE, "writing to a closed pipe"},
      {SIGSEGV, "crashed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(run_case(c.sig));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the test's child died";
    EXPECT_EQ(WEXITSTATUS(status), kOk) << describe(WEXITSTATUS(status));
  }
}

}  // namespace
}  // namespace vantle::test

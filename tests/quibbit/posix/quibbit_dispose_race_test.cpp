// Disposal racing creation and Ctrl+C racing the program's own end: dispose_all while a robot is
// still being created waits for that creation, cuts its probing short and prints "Disposed" for
// it; an interrupt ends the process with status 1 even while main's last dispose_all runs or main
// returns.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "quibbit/quibbit_lines.hpp"
#include "sim/bridge/virtual_bridge.hpp"
#include "vantle/quibbit/quibbit_lifecycle.hpp"
#include "vantle/robots/robot_group.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using sim::BridgeMode;
using sim::VirtualBridge;

sim::HandshakeReply unanswered() {
  sim::HandshakeReply reply;
  reply.respond = false;
  return reply;
}

// How the bridge keeps creation busy when dispose_all comes: `setup` before the bridge starts,
// `drive` on the test's thread once creation has begun.
struct Stall {
  const char* what;
  std::function<void(VirtualBridge&)> setup;
  std::function<void(VirtualBridge&)> drive;
  bool connects;  // creation prints "Connected" before it is cut short
};

void nothing(VirtualBridge&) {}

const Stall kStalls[] = {
    {"probing a port that sends nothing", [](VirtualBridge& b) { b.set_mode(BridgeMode::Silent); },
     nothing, false},
    {"handshaking a robot that never answers",
     [](VirtualBridge& b) { b.set_handshake_reply(unanswered()); }, nothing, false},
    {"waiting for the first line of a robot that answered and then fell silent",
     [](VirtualBridge& b) { b.set_handshake_reply(unanswered()); },
     [](VirtualBridge& b) {
       ASSERT_TRUE(b.wait_for_handshake_requests(1, 5s));
       b.set_paused(true);
       b.inject(sim::build_handshake_reply(sim::HandshakeReply{}, "0123456789AB"));
       // Short lines after the reply push it out of the line reader even when older lines
       // are held.
       for (int i = 0; i < 6; ++i) {
         std::this_thread::sleep_for(15ms);
         b.inject("0\r");
       }
       ASSERT_TRUE(b.wait_for_injections(5s));
     },
     true},
};

TEST(QuibbitDisposeRace, DisposeAllDuringCreationWaitsForItAndDisposesTheRobot) {
  for (const Stall& stall : kStalls) {
    SCOPED_TRACE(stall.what);
    VirtualBridge bridge;
    stall.setup(bridge);
    ASSERT_EQ(bridge.start(), 1);
    const std::string port = bridge.port_name();
    std::atomic<int32_t> slot{-2};
    ::testing::internal::CaptureStdout();
    std::thread creator([&] { slot = _quibbit_create_in_slot(port.c_str()); });
    ASSERT_TRUE(poll_until([] { return _robot_group_get_robot(0, 0) != nullptr; }));
    stall.drive(bridge);
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    dispose_all();
    const auto took = std::chrono::steady_clock::now() - start;
    creator.join();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_LT(took, 2s) << "probing was not cut short";
    EXPECT_EQ(slot.load(), 0);
    const std::string connected = stall.connects ? "Quibbit[0] Connected: " + port + "\n" : "";
    EXPECT_EQ(printed, connected + "Quibbit[0] Disposed\n");
    EXPECT_EQ(_robot_group_get_robot(0, 0), nullptr);
    EXPECT_EQ(_runner_get(), nullptr) << "the late creation brought up a fresh runner";
  }
}

// --- Ctrl+C, each in a fresh child process --------------------------------------------------

// Standard output goes to standard error (which the death test matches), fully buffered.
void to_stderr() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

// The handles the children create, kept where the leak checker sees them when the process ends.
Quibbit* child_handles[4] = {};

void interrupt_after(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    kill(getpid(), SIGINT);
  }).detach();
}

// Once the cycle thread has started (so the handler is in place, however slow creation is on a
// loaded machine), then after `delay`.
void interrupt_once_started(std::chrono::milliseconds delay) {
  std::thread([delay] {
    while (true) {
      Runner* runner = _runner_get();
      if (runner != nullptr && runner->thread_set.load(std::memory_order_acquire) != 0) break;
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(delay);
    kill(getpid(), SIGINT);
  }).detach();
}

void interrupt_while_probing() {
  to_stderr();
  VirtualBridge bridge;
  bridge.set_mode(BridgeMode::Silent);
  if (bridge.start() != 1) _exit(2);
  interrupt_once_started(100ms);
  child_handles[0] = quibbit_create_port(bridge.port_name().c_str());
  for (int i = 0; i < 500; ++i) wait(10);
  _exit(3);
}

TEST(QuibbitInterrupt, CtrlCWhileProbingDisposesTheRobotAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(interrupt_while_probing(), ::testing::ExitedWithCode(1),
              "(^|\n)Quibbit\\[0\\] Disposed\n$");
}

// Four robots, whose release takes a while (at least 100 ms each); the interrupt comes `delay`
// after main began its end. Without dispose_all, main ends once the interrupt's clean-up has
// begun.
void interrupt_during_the_end(std::chrono::milliseconds delay, bool with_dispose_all) {
  to_stderr();
  VirtualBridge bridges[4];
  for (int i = 0; i < 4; ++i) {
    if (bridges[i].start() != 1) _exit(2);
    child_handles[i] = quibbit_create_port(bridges[i].port_name().c_str());
  }
  interrupt_after(delay);
  if (with_dispose_all) {
    dispose_all();
  } else {
    while (_runner_interrupted() == 0) std::this_thread::sleep_for(1ms);
  }
  std::exit(0);
}

TEST(QuibbitInterrupt, CtrlCDuringTheProgramsOwnEndStillExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    int delay_ms;
    bool with_dispose_all;
  } cases[] = {{0, true}, {5, true}, {40, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, dispose_all " << c.with_dispose_all);
    EXPECT_EXIT(interrupt_during_the_end(std::chrono::milliseconds(c.delay_ms), c.with_dispose_all),
                ::testing::ExitedWithCode(1), "Quibbit\\[3\\] Disposed");
  }
}

}  // namespace
}  // namespace vantle::test

// The calls that cannot work inside a per-cycle function (dispose_all, wait_until,
// wait_until_ready) return at once there and say so, once per program each, through the notice
// sink, whose default is one line on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_robot.hpp"
#include "vantle/platform/notice.hpp"
#include "vantle/runtime/runner.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

std::mutex noticed_mutex;
std::vector<std::string> noticed;

void collect(const char* text) {
  const std::lock_guard<std::mutex> lock(noticed_mutex);
  noticed.emplace_back(text);
}

std::vector<std::string> collected() {
  const std::lock_guard<std::mutex> lock(noticed_mutex);
  return noticed;
}

int32_t never(void*) {
  return 0;
}

struct InCycle {
  const char* name;
  void (*call)();
};

const InCycle kCalls[] = {
    {"dispose_all", [] { dispose_all(); }},
    {"wait_until", [] { wait_until(&never, nullptr); }},
    {"wait_until_ready", [] { wait_until_ready(); }},
};

std::atomic<int32_t> cycles_run{0};

// Makes every call that must not be made here, every cycle.
void misbehave(void*) {
  for (const InCycle& c : kCalls) c.call();
  cycles_run.fetch_add(1);
}

class ControlInCycleNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    _notice_reset_for_tests();
    _notice_set_sink(&collect);
    const std::lock_guard<std::mutex> lock(noticed_mutex);
    noticed.clear();
  }
  void TearDown() override {
    set_executable(nullptr, nullptr);
    dispose_all();
    _notice_set_sink(nullptr);
    _notice_reset_for_tests();
  }
  FakeRobot robot;
};

TEST_F(ControlInCycleNotice, EachCallSaysOnceThatItCannotRunThere) {
  fake_robot_init(&robot, 1);
  fake_robot_join(&robot);
  set_executable(&misbehave, nullptr);
  _runner_start();
  ASSERT_TRUE(poll_until([] { return cycles_run.load() >= 5; }));
  // Nothing was disposed and nothing hung: the runner still cycles.
  Runner* runner = _runner_get();
  ASSERT_NE(runner, nullptr);
  const int32_t cycles = robot.count(EVENT_SENSORY);
  EXPECT_TRUE(poll_until([&] { return robot.count(EVENT_SENSORY) >= cycles + 2; }));
  EXPECT_EQ(robot.count(EVENT_DISPOSE), 0);

  const std::vector<std::string> lines = collected();
  ASSERT_EQ(lines.size(), std::size(kCalls));
  for (const InCycle& c : kCalls) {
    SCOPED_TRACE(c.name);
    int32_t naming = 0;
    for (const std::string& line : lines) {
      naming += line.rfind(std::string("vantle: ") + c.name + " cannot run inside", 0) == 0;
    }
    EXPECT_EQ(naming, 1);
  }
}

TEST_F(ControlInCycleNotice, DefaultSinkWritesOneLineOnStandardError) {
  _notice_set_sink(nullptr);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(_notice_once(NOTICE_DISPOSE_ALL_IN_CYCLE, "first"), 1);
  EXPECT_EQ(_notice_once(NOTICE_DISPOSE_ALL_IN_CYCLE, "second"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\n");
}

}  // namespace
}  // namespace vantle::test

// Commands and reads that go to a slot with no robot (none created, or used after dispose) do
// nothing and say so once per program, naming the call and the slot; calls that reach a robot
// say nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bare_quibbit.hpp"
#include "vantle/platform/notice.hpp"
#include "vantle/quibbit/quibbit_commands.hpp"
#include "vantle/quibbit/quibbit_handles.hpp"
#include "vantle/vantle.hpp"

namespace vantle::test {
namespace {

// Points the notice sink at a collecting function and checks which robot calls produce a notice
// and how many. The sink is a plain function pointer and cannot carry state, so the collected
// texts live in this namespace-scope vector. The fixture resets the once-only state, installs the
// sink and empties the vector before a test. A test that needs a second notice must reset the
// state itself and clear the vector too, or old texts would be counted again.
std::vector<std::string> noticed;

void collect(const char* text) {
  noticed.emplace_back(text);
}

class QuibbitNoRobotNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    _notice_reset_for_tests();
    _notice_set_sink(&collect);
    noticed.clear();
  }
  void TearDown() override {
    // Robots are disposed while the collector is still installed, so a notice raised by the
    // disposal would go to the vector. The reset comes last so that the next test starts with its
    // notice unspent.
    dispose_all();
    _notice_set_sink(nullptr);
    _notice_reset_for_tests();
  }
};

struct Call {
  const char* expected_start;
  std::function<void(const Quibbit&)> call;
};

const Call kCalls[] = {
    {"vantle: wheels: there is no robot in slot 3", [](const Quibbit& q) { q.wheels(40, 40); }},
    {"vantle: left_proximity: there is no robot in slot 3",
     [](const Quibbit& q) { (void)q.left_proximity(); }},
    {"vantle: read: there is no robot in slot 3",
     [](const Quibbit& q) { (void)q.read(QUIBBIT_LEFT_FLOOR); }},
    {"vantle: write: there is no robot in slot 3",
     [](const Quibbit& q) { (void)q.write(QUIBBIT_LEFT_LED, 2); }},
    {"vantle: note: there is no robot in slot 3", [](const Quibbit& q) { q.note(60, 1); }},
    {"vantle: board_forward: there is no robot in slot 3",
     [](const Quibbit& q) { q.board_forward(); }},
};

// The single notice is shared by the different calls, not counted per call: after the reset, one
// call is made twice and then the whole table is run, and still only the first call's text
// arrives. Filling a handle for slot 3 succeeds although no robot is there; the emptiness is found
// only when the handle is used.
TEST_F(QuibbitNoRobotNotice, FirstCallToAnEmptySlotSaysSoAndLaterOnesDoNot) {
  Quibbit empty{};
  ASSERT_EQ(_quibbit_handle_fill(&empty, 3), 1);
  for (const Call& c : kCalls) {
    SCOPED_TRACE(c.expected_start);
    _notice_reset_for_tests();
    noticed.clear();
    c.call(empty);
    c.call(empty);
    for (const Call& other : kCalls) other.call(empty);
    ASSERT_EQ(noticed.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the rest of the wording may change freely.
    EXPECT_EQ(noticed[0].rfind(c.expected_start, 0), 0u) << noticed[0];
  }
}

TEST_F(QuibbitNoRobotNotice, FreeFunctionsBeforeAnyRobotAndAHandleAfterDispose) {
  quibbit_stop();
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0].rfind("vantle: stop: there is no robot in slot 0", 0), 0u);

  _notice_reset_for_tests();
  noticed.clear();
  bare_quibbit_create();
  Quibbit first{};
  ASSERT_EQ(_quibbit_handle_fill(&first, 0), 1);
  first.wheels(10, 10);
  (void)first.light();
  quibbit_leds(1, 1);
  // The streamed noticed[0] is evaluated only when the expectation fails, which means the vector
  // has an element by then.
  EXPECT_TRUE(noticed.empty()) << noticed[0];
  first.dispose();
  EXPECT_TRUE(noticed.empty()) << "dispose itself is not a command to no robot";
  first.left_led(3);
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0].rfind("vantle: left_led: there is no robot in slot 0", 0), 0u);
}

TEST_F(QuibbitNoRobotNotice, ARobotThatFoundNoBridgeSaysSoOnceAndOnlyThen) {
  bare_quibbit_create();
  Quibbit first{};
  ASSERT_EQ(_quibbit_handle_fill(&first, 0), 1);
  first.wheels(10, 10);
  (void)first.left_proximity();
  EXPECT_TRUE(noticed.empty()) << "a robot with its bridge: " << noticed[0];
  // The flag is set only after the same calls have stayed silent, so the notice that follows can
  // come only from the flag. Three calls then share one notice, which names the first of them,
  // wheels.
  _quibbit_get_robot(0)->no_bridge.store(1);
  first.wheels(10, 10);
  (void)first.left_proximity();
  quibbit_leds(1, 1);
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0].rfind("vantle: wheels: robot 0 found no USB to BLE bridge", 0), 0u)
      << noticed[0];
}

TEST_F(QuibbitNoRobotNotice, HeldWhileAShutdownReleasesTheRobotsAndDueAfterwards) {
  // A per-cycle function or another thread still calling robots that a shutdown is releasing
  // is expected then, and must not use up the one notice the program gets.
  _notice_hold(1);
  quibbit_stop();
  EXPECT_TRUE(noticed.empty());
  _notice_hold(0);
  // Had the held call used up the notice, this one would add nothing and the count would be 0.
  quibbit_stop();
  ASSERT_EQ(noticed.size(), 1u);
  EXPECT_EQ(noticed[0].rfind("vantle: stop: there is no robot in slot 0", 0), 0u);
}

}  // namespace
}  // namespace vantle::test

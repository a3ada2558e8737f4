// The run's time controls on the simulator's clock: what each does, and what is refused.
#include "sim/clock/sim_clock_control.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantle::test {
using namespace vantle::sim;
namespace {

// Starting state of the clock for one row. The rows fill it by position, so the field order
// matters: `{1000, false, true}` means rate 1000, not paused, in lockstep. The rate is in
// thousandths, so 1000 is normal speed.
struct Start {
  uint32_t rate = 1000;
  bool paused = false;
  bool lockstep = false;
  // Goes to `set_forced_real()`; the rows that set it expect both pause and faster to be refused.
  bool apart = false;
};

TEST(SimClockControlTest, EachControlFromEachState) {
  struct Case {
    const char* name;
    Start start;
    const char* action;
    // Expected return value: 1 when the control is carried out, 0 when it is refused.
    int done;
    // In the refused rows this and `paused` equal the start values, so a refusal must leave both
    // unchanged.
    uint32_t rate;    // afterwards
    bool paused;      // afterwards
    const char* why;  // part of the refusal
  };
  const Case cases[] = {
      {"pause", {}, "pause", 1, 1000, true, ""},
      {"resume", {1000, true}, "resume", 1, 1000, false, ""},
      {"toggle pauses", {}, "toggle", 1, 1000, true, ""},
      {"toggle resumes", {1000, true}, "toggle", 1, 1000, false, ""},
      {"faster from 1", {}, "faster", 1, 2000, false, ""},
      {"slower from 1", {}, "slower", 1, 500, false, ""},
      {"faster from between rungs", {3000}, "faster", 1, 4000, false, ""},
      {"slower from between rungs", {3000}, "slower", 1, 2000, false, ""},
      {"faster at the top", {20000}, "faster", 0, 20000, false, "highest"},
      {"slower at the bottom", {100}, "slower", 0, 100, false, "lowest"},
      {"speed kept while paused", {1000, true}, "faster", 1, 2000, true, ""},
      {"step while running", {}, "step", 0, 1000, false, "while paused"},
      {"speed in lockstep", {1000, false, true}, "faster", 0, 1000, false, "speed max"},
      {"pause in lockstep", {1000, false, true}, "pause", 1, 1000, true, ""},
      {"pause apart", {1000, false, false, true}, "pause", 0, 1000, false, "started apart"},
      {"faster apart", {1000, false, false, true}, "faster", 0, 1000, false, "started apart"},
      {"unknown", {}, "rewind", 0, 1000, false, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock for each row keeps one control's effect out of the next.
    SimClock clock;
    clock.set_rate_milli(c.start.rate);
    clock.set_paused(c.start.paused);
    clock.set_lockstep(c.start.lockstep);
    clock.set_forced_real(c.start.apart);
    std::string error;
    EXPECT_EQ(sim_clock_control(clock, c.action, error), c.done);
    EXPECT_EQ(clock.rate_milli(), c.rate);
    EXPECT_EQ(clock.paused(), c.paused);
    // An empty `why` is found at position 0 of any string, so for accepted controls only the next
    // check tests the message.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.empty(), c.done == 1) << error;
  }
}

TEST(SimClockControlTest, AStepWhilePausedMovesTimeOneTick) {
  SimClock clock;
  clock.set_paused(true);
  // The exact difference below relies on a paused clock standing still between the two readings.
  const int64_t before = clock.now_ns();
  std::string error;
  ASSERT_EQ(sim_clock_control(clock, "step", error), 1) << error;
  EXPECT_EQ(clock.now_ns() - before, SimClock::kTickNs);
  EXPECT_TRUE(clock.paused());

  SimClock lockstep;
  lockstep.set_lockstep(true);
  lockstep.set_paused(true);
  ASSERT_EQ(sim_clock_control(lockstep, "step", error), 1) << error;
  EXPECT_TRUE(lockstep.take_step()) << "a lockstep step is the scheduler's to take";
  // One step request can be taken only once.
  EXPECT_FALSE(lockstep.take_step());
}

}  // namespace
}  // namespace vantle::test
